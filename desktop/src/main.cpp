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
  // A new extraction server the running program started from this file: it serves and
  // never comes back.
  brelvano::ForkServer::serve_if_started_as_server(args, brelvano::extract_text_job);
  std::shared_ptr<brelvano::ForkServer> extraction_server;
  if (brelvano::select_mode(args) == brelvano::Mode::desktop) {
    // First of all, while the program runs no thread of its own and no window stack:
    // the document checks' extraction children are forked from this clean image.
    extraction_server = brelvano::ForkServer::start(brelvano::extract_text_job);
    brelvano::prepare_web_engine_environment();
  }
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  int code = brelvano::exe_main(args, cwd, std::move(extraction_server));
  std::fflush(nullptr);
  std::_Exit(code);
}
