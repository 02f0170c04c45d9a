// The executable's entry: one program, three modes, chosen by the first argument.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/fork_server.hpp"

namespace brelvano {

enum class Mode { desktop, extract_text, probe };

// Exact, case-sensitive comparison of the first argument after the program path.
Mode select_mode(const std::vector<std::string>& args);

// Runs the mode and returns the process's exit code. The two auxiliary modes write
// nothing to standard output or error. The desktop application's document checks
// extract through the server (none: every extraction fails to start).
int exe_main(const std::vector<std::string>& args, const std::filesystem::path& cwd,
             std::shared_ptr<ForkServer> extraction_server);

}  // namespace brelvano
