/*
 * Compares a document's description with the name of a PDF file by removing the ".pdf"/".PDF"
 * ending and comparing plain text.
 */
#include "dock/document_names.hpp"

#include "support/text.hpp"

namespace brelvano {
namespace {

// Only these two spellings count, so ".Pdf" is not a PDF ending here.
bool ends_in_pdf(std::string_view name) {
  return name.size() >= 4 && (name.ends_with(".pdf") || name.ends_with(".PDF"));
}

}  // namespace

std::string strip_pdf_suffix(std::string_view name) {
  std::string_view rest = trim_space(name);
  while (ends_in_pdf(rest)) rest.remove_suffix(4);
  return std::string(rest);
}

bool same_document_name(std::string_view description, std::string_view file_name) {
  if (!ends_in_pdf(file_name)) return false;
  std::string_view stem = file_name.substr(0, file_name.size() - 4);
  // At most one inner ending is removed, and it must be the lowercase ".pdf": "x.pdf.pdf" compares
  // "x", while "x.PDF.pdf" compares "x.PDF".
  if (file_name.size() >= 8 && stem.ends_with(".pdf")) stem.remove_suffix(4);
  return plain_text(stem) == plain_text(description);
}

}  // namespace brelvano
