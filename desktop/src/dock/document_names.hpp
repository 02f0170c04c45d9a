// A document's description in the booking program and the name of the PDF the
// program writes for it.
#pragma once

#include <string>
#include <string_view>

namespace brelvano {

// The name without white space around it and without every trailing ".pdf"/".PDF".
std::string strip_pdf_suffix(std::string_view name);
// The file name ends in ".pdf" or ".PDF" and, without that (and one more ".pdf"
// before it), reads as the description.
bool same_document_name(std::string_view description, std::string_view file_name);

}  // namespace brelvano
