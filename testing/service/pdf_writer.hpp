// PDFs drawn with cairo, whose text the program extracts: for the tests and for the
// sample document of `make demo`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano::testing {

// Writes a PDF with one page per entry; each line of an entry is one line of text.
// Throws std::runtime_error when the file cannot be written.
void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages);

// A booking confirmation of the service's agency, as the program accepts it from the
// Downloads folder: a booking marker, travel words, and the agency's name as the
// service's markers give it. A title names the document on a line of its own (two
// documents of one trip must differ).
std::vector<std::string> agency_booking(std::string_view title = {});

}  // namespace brelvano::testing
