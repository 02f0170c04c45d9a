#include "pipeline/extract_mode.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "support/text.hpp"

namespace brelvano {
namespace {

constexpr std::size_t MARKER_WINDOW = 1024;
constexpr std::string_view PDF_MARKER = "%PDF-";

// The input mapped read-only: poppler reads the document straight from the page
// cache, and the parts it never needs (the image streams) are never read at all.
// A file cut short while it is read ends the process with SIGBUS, which the parent
// counts as a failed extraction like any other.
class MappedInput {
 public:
  MappedInput(MappedInput&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = MAP_FAILED; }
  MappedInput& operator=(MappedInput&&) = delete;
  ~MappedInput() {
    if (data_ != MAP_FAILED) ::munmap(data_, size_);
  }

  // The error is the exit code: missing, not a regular file, over the cap or
  // unreadable.
  static std::expected<MappedInput, int> open(const char* path) {
    // Non-blocking: a FIFO given as input must not hang the open.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(EXTRACT_INPUT_FAILED);
    struct stat info {};
    bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<std::uint64_t>(info.st_size) <= EXTRACT_MAX_INPUT_BYTES;
    MappedInput input;
    input.size_ = usable ? static_cast<std::size_t>(info.st_size) : 0;
    // An empty file cannot be mapped; it is simply no PDF.
    if (input.size_ > 0) input.data_ = ::mmap(nullptr, input.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (!usable || (input.size_ > 0 && input.data_ == MAP_FAILED)) return std::unexpected(EXTRACT_INPUT_FAILED);
    return input;
  }

  std::string_view bytes() const {
    return data_ == MAP_FAILED ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  MappedInput() = default;

  void* data_ = MAP_FAILED;
  std::size_t size_ = 0;
};

void ignore_message(const std::string&, void*) {}

// "%PDF-" wholly inside the first 1024 bytes, not necessarily at the start.
bool has_pdf_marker(std::string_view bytes) {
  return bytes.substr(0, MARKER_WINDOW).find(PDF_MARKER) != std::string_view::npos;
}

// The document's text page by page in reading order, each page ending with one form
// feed, as pdftotext gives it; none when the document cannot be opened or is locked.
std::optional<std::string> document_text(std::string_view bytes) {
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return std::nullopt;
  std::string text;
  for (int index = 0, pages = document->pages(); index < pages && text.size() <= EXTRACT_MAX_TEXT_BYTES; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    text.append(utf8.data(), utf8.size());
    // poppler ends a page's text with its own form feed.
    if (utf8.empty() || utf8.back() != '\f') text.push_back('\f');
  }
  return text;
}

bool write_output(const char* path, std::string_view text) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return ::close(fd) == 0;
}

}  // namespace

int run_extract_text_mode(const std::vector<std::string>& args) {
  if (args.size() < 4) return EXTRACT_USAGE;
  return extract_text_job({args[2], args[3]});
}

int extract_text_job(const std::vector<std::string>& paths) {
  // An unexpected failure inside the extractor ends quietly as "refused", and the
  // library's own complaints about a broken document go nowhere.
  std::set_terminate([] { std::_Exit(EXTRACT_NOT_PDF); });
  poppler::set_debug_error_function(ignore_message, nullptr);
  if (paths.size() < 2) return EXTRACT_USAGE;

  auto input = MappedInput::open(paths[0].c_str());
  if (!input) return input.error();
  if (!has_pdf_marker(input->bytes())) return EXTRACT_NOT_PDF;

  std::optional<std::string> text;
  try {
    text = document_text(input->bytes());
  } catch (...) {
    return EXTRACT_NOT_PDF;
  }
  if (!text) return EXTRACT_NOT_PDF;
  return write_output(paths[1].c_str(), cut_at_char_boundary(*text, EXTRACT_MAX_TEXT_BYTES)) ? EXTRACT_OK
                                                                                            : EXTRACT_OUTPUT_FAILED;
}

}  // namespace brelvano
