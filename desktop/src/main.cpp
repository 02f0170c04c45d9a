// The process entry: hands the arguments to the chosen mode and ends with its code.
// Nothing is torn down on the way out: every state file was written when it changed,
// and running tasks simply stop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/entry.hpp"
#include "pipeline/extract_mode.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::shared_ptr<brelvano::ForkServer> extraction_server;
  if (brelvano::select_mode(args) == brelvano::Mode::desktop) {
    // First of all, while the program runs no thread of its own and no window stack:
    // the document checks' extraction children are forked from this clean image. A
    // server that cannot start leaves every extraction failing, and the rest working.
    if (auto started = brelvano::ForkServer::start(brelvano::extract_text_job)) extraction_server = *started;
    brelvano::prepare_web_engine_environment();
  }
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  int code = brelvano::exe_main(args, cwd, std::move(extraction_server));
  std::fflush(nullptr);
  std::_Exit(code);
}
