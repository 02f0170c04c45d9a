// The process entry: hands the arguments to the chosen mode and ends with its code.
// Nothing is torn down on the way out: every state file was written when it changed,
// and running tasks simply stop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  int code = brelvano::exe_main(args, cwd);
  std::fflush(nullptr);
  std::_Exit(code);
}
