#include "pipeline/extract_mode.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "support/files.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

constexpr std::size_t MARKER_WINDOW = 1024;
constexpr std::string_view PDF_MARKER = "%PDF-";

void ignore_message(const std::string&, void*) {}

// "%PDF-" wholly inside the first 1024 bytes, not necessarily at the start.
bool has_pdf_marker(std::string_view bytes) {
  return bytes.substr(0, MARKER_WINDOW).find(PDF_MARKER) != std::string_view::npos;
}

// The document's text page by page in reading order, as pdftotext gives it; none
// when the document cannot be opened or is locked.
std::optional<std::string> document_text(const std::string& bytes) {
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return std::nullopt;
  std::string text;
  for (int index = 0, pages = document->pages(); index < pages && text.size() <= EXTRACT_MAX_TEXT_BYTES; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    text.append(utf8.data(), utf8.size());
    text.push_back('\f');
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
  // The library's own complaints about a broken document go nowhere.
  poppler::set_debug_error_function(ignore_message, nullptr);
  if (args.size() < 4) return EXTRACT_USAGE;
  const std::string& input = args[2];
  const std::string& output = args[3];

  struct stat info {};
  if (::stat(input.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) > EXTRACT_MAX_INPUT_BYTES)
    return EXTRACT_INPUT_FAILED;
  auto bytes = read_file_bytes(input, EXTRACT_MAX_INPUT_BYTES);
  if (!bytes || bytes->size() > EXTRACT_MAX_INPUT_BYTES) return EXTRACT_INPUT_FAILED;
  if (!has_pdf_marker(*bytes)) return EXTRACT_NOT_PDF;

  std::optional<std::string> text;
  try {
    text = document_text(*bytes);
  } catch (...) {
    return EXTRACT_NOT_PDF;
  }
  if (!text) return EXTRACT_NOT_PDF;
  return write_output(output.c_str(), cut_at_char_boundary(*text, EXTRACT_MAX_TEXT_BYTES)) ? EXTRACT_OK
                                                                                          : EXTRACT_OUTPUT_FAILED;
}

}  // namespace brelvano
