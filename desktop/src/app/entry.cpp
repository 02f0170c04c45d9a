#include "app/entry.hpp"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "app/start.hpp"
#include "pipeline/extract_mode.hpp"
#include "window_auftrag/probe.hpp"

namespace brelvano {
namespace {

constexpr const char* PROBE_USAGE = "usage: brelvano-connect --probe-auftrag OUT [--soak N [--pace MS]]\n";

// The auxiliary modes report only through their exit code and output file.
void silence_standard_streams() {
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

// The probe on silenced streams, with a copy of the console's error stream kept aside
// for the one thing it says there: that its output file cannot be written.
int run_probe_quietly(const std::string& out, const std::vector<std::string>& arguments) {
  int console = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  silence_standard_streams();
  ProbeServices services;
  services.console = console;
  int code = run_probe(out, arguments, services);
  if (console >= 0) ::close(console);
  return code;
}

// End-to-end tests run the program on a faster clock (see runtime/clock.hpp), so that
// they need not wait out its retry times; nothing else sets it.
double test_clock_scale() {
  const char* text = std::getenv("BRELVANO_TEST_CLOCK_SCALE");
  double scale = text ? std::strtod(text, nullptr) : 1.0;
  return scale > 0.0 && scale <= 1.0 ? scale : 1.0;
}

}  // namespace

Mode select_mode(const std::vector<std::string>& args) {
  if (args.size() < 2) return Mode::desktop;
  if (args[1] == "--extract-text") return Mode::extract_text;
  if (args[1] == "--probe-auftrag") return Mode::probe;
  return Mode::desktop;
}

int exe_main(const std::vector<std::string>& args, const std::filesystem::path& cwd,
             std::shared_ptr<ForkServer> extraction_server) {
  switch (select_mode(args)) {
    case Mode::extract_text:
      silence_standard_streams();
      return run_extract_text_mode(args);
    case Mode::probe:
      if (args.size() < 3) {
        // No file to write to: nothing is written, and the console says what was missing.
        std::fputs(PROBE_USAGE, stderr);
        return 64;
      }
      return run_probe_quietly(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    case Mode::desktop:
      break;
  }
  return run(StartOptions{.args = args,
                          .cwd = cwd,
                          .extraction_server = std::move(extraction_server),
                          .clock_scale = test_clock_scale()});
}

}  // namespace brelvano
