// Decisions taken on a document's file name alone: the name shown for it, whether
// it is a list printed from the booking program, and whether it has one of the
// forms the booking program gives to the documents it exports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelvano {

// The name of a document that has none of its own.
inline constexpr std::string_view UNNAMED_DOCUMENT = "Dokument.pdf";

// The path's last component as text; UNNAMED_DOCUMENT when it has none (the root,
// a path ending in ".."). A trailing separator is ignored.
std::string display_file_name(const std::filesystem::path& path);

// A list by its name: a list word in the normalised name, or a date-time stamp
// "YYYY-MM-DD-hhmmss"; never an export name.
bool is_list_file_name(std::string_view name);

// "… - Auftrag 123456.pdf" (with the forms of a repeated export) or "…##V123456##…".
bool is_export_file_name(std::string_view name);

// STEM of "STEM.pdf" followed by a copy's ending: ".pdf", ".pdf (NAME).pdf",
// ".pdf-N.pdf" or ".pdf (NAME)-N.pdf" (N of 1 to 3 digits, NAME of 1 to 40 letters,
// blanks and hyphens).
std::optional<std::string_view> export_stem(std::string_view text);

// What follows 1 to 12 leading ASCII digits.
std::optional<std::string_view> split_order_number(std::string_view text);
// The text without its final ".pdf" in any ASCII case.
std::optional<std::string_view> cut_pdf_ending(std::string_view text);
// Only Unicode letters, blanks and hyphens.
bool is_name_text(std::string_view text);

}  // namespace brelvano
