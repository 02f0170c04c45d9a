#include "pipeline/extract.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/processes.hpp"
#include "runtime/child_process.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

ChildLimits extractor_limits() {
  ChildLimits limits;
  limits.cpu_seconds = EXTRACT_CPU_SECONDS;
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space for its shadow memory, so
  // a sanitizer build could not start under this limit.
  limits.address_space_bytes = EXTRACT_ADDRESS_SPACE_BYTES;
#endif
  return limits;
}

std::expected<fs::path, std::string> own_executable() {
  auto target = running_executable();
  if (!target) return target;
  // An update renamed a new file over ours: the running image is reachable only here.
  if (target->native().ends_with(" (deleted)")) return fs::path("/proc/self/exe");
  return target;
}

// A fresh output file of our own: a unique name, created exclusively.
std::expected<fs::path, std::string> create_output(const fs::path& folder) {
  fs::path output = folder / (new_uuid() + ".txt");
  int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("reader output not created: {}", std::strerror(errno)));
  ::close(fd);
  return output;
}

std::string describe_end(const ChildEnd& end) {
  if (end.how == ChildEnd::How::signalled) return fmt::format("reader exited with signal: {}", end.code);
  return fmt::format("reader exited with exit code: {}", end.code);
}

ExtractResult run_extractor(const ExtractorSetup& setup, const fs::path& pdf, const fs::path& folder) {
  auto program = setup.program.empty() ? own_executable() : std::expected<fs::path, std::string>(setup.program);
  if (!program) return std::unexpected(program.error());
  auto output = create_output(folder);
  if (!output) return std::unexpected(output.error());

  ExtractResult result;
  auto end = run_child(*program, {"--extract-text", pdf.string(), output->string()}, setup.deadline,
                       extractor_limits());
  if (!end) {
    result = std::unexpected(fmt::format("reader did not start: {}", end.error()));
  } else if (end->how == ChildEnd::How::timed_out) {
    result = std::unexpected(std::string("reader timed out"));
  } else if (end->how == ChildEnd::How::signalled || end->code != 0) {
    result = std::unexpected(describe_end(*end));
  } else if (auto bytes = read_file_bytes(*output)) {
    result = lossy_utf8(*bytes);
  } else {
    result = std::unexpected(bytes.error());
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
