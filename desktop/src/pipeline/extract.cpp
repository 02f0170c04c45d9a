#include "pipeline/extract.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pipeline/extract_mode.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// Counted beyond the forked image, the address-space limit holds in sanitizer builds
// too, whose image already holds the sanitizer's terabytes of reserved shadow memory.
ChildLimits extractor_limits() {
  return {.extra_address_space_bytes = EXTRACT_ADDRESS_SPACE_BYTES, .cpu_seconds = EXTRACT_CPU_SECONDS};
}

std::unexpected<ExtractFailure> the_documents(std::string text) {
  return std::unexpected(ExtractFailure{std::move(text), false});
}

std::unexpected<ExtractFailure> ours(std::string text) {
  return std::unexpected(ExtractFailure{std::move(text), true});
}

// A fresh output file of our own: a unique name, created exclusively.
std::expected<fs::path, std::string> create_output(const fs::path& folder) {
  fs::path output = folder / (new_uuid() + ".txt");
  int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("reader output not created: {}", std::strerror(errno)));
  ::close(fd);
  return output;
}

ExtractResult describe_end(const ChildEnd& end) {
  if (end.how == ChildEnd::How::signalled) return the_documents(fmt::format("reader exited with signal: {}", end.code));
  std::string text = fmt::format("reader exited with exit code: {}", end.code);
  // The text was read but could not be written: the data folder's disk, not the document.
  return end.code == EXTRACT_OUTPUT_FAILED ? ours(std::move(text)) : the_documents(std::move(text));
}

ExtractResult run_extractor(const ExtractorSetup& setup, const fs::path& pdf, const fs::path& folder) {
  if (!setup.server) return ours("reader did not start: no extraction server");
  auto output = create_output(folder);
  if (!output) return ours(output.error());

  ExtractResult result;
  auto child = setup.server->start_child({pdf.string(), output->string()}, extractor_limits());
  std::optional<ChildEnd> end;
  if (child) end = child->wait(setup.deadline);
  if (!end) {
    result = ours(fmt::format("reader did not start: {}", child.error()));
  } else if (end->how == ChildEnd::How::timed_out) {
    result = the_documents("reader timed out");
  } else if (end->how == ChildEnd::How::signalled || end->code != 0) {
    result = describe_end(*end);
  } else if (auto bytes = read_file_bytes(*output)) {
    result = lossy_utf8(*bytes);
  } else {
    result = ours(bytes.error());
  }
  std::error_code ignored;
  fs::remove(*output, ignored);
  return result;
}

}  // namespace

Task<ExtractResult> extract_pdf_text(std::shared_ptr<Runtime> runtime, ExtractorSetup setup, fs::path pdf,
                                     fs::path folder) {
  // Named first: g++ 12 destroys a closure made inside a co_await expression twice.
  auto job = [setup, pdf, folder] { return run_extractor(setup, pdf, folder); };
  ExtractResult result = co_await run_blocking(runtime->blocking_pool(), std::move(job));
  co_return result;
}

}  // namespace brelvano
