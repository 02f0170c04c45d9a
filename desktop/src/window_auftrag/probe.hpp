// The diagnostic probe of the booking program's order window.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brelvano {

// Runs the probe into the output file with the options after it; the exit code.
int run_probe(const std::filesystem::path& output, const std::vector<std::string>& options);

}  // namespace brelvano
