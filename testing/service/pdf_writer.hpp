// PDFs drawn with cairo, whose text the program extracts: for the tests and for the
// sample document of `make demo`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brelvano::testing {

// Writes a PDF with one page per entry; each line of an entry is one line of text.
// Throws std::runtime_error when the file cannot be written.
void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages);

}  // namespace brelvano::testing
