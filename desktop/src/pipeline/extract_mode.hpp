// The text-extraction child mode: `<program> --extract-text <input PDF> <output text>`.
#pragma once

#include <string>
#include <vector>

namespace brelvano {

// The whole argument list (program path first); returns the process's exit code.
int run_extract_text_mode(const std::vector<std::string>& args);

}  // namespace brelvano
