// The link scheme and "open with" for PDF files, registered at every start of a
// plain installation as XDG desktop entries; a file is written only when its text
// differs, so a moved program is registered at its new path.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelvano {

// The desktop entries' ids (file names in $XDG_DATA_HOME/applications).
std::string open_with_entry_id();  // "live.brelvano.connect.desktop"
std::string link_entry_id();       // "live.brelvano.connect-link.desktop"

inline constexpr std::string_view LINK_MIME_TYPE = "x-scheme-handler/brelvano-connect";
inline constexpr std::string_view PDF_MIME_TYPE = "application/pdf";

// The handler entry of the link scheme, hidden from menus.
std::expected<std::string, std::string> link_entry(const std::filesystem::path& program);
// The program's own entry: listed in menus and offered for PDF files.
std::expected<std::string, std::string> open_with_entry(const std::filesystem::path& program);

// Writes the handler entry, lists it for the scheme and makes it the scheme's
// default in mimeapps.list.
std::expected<void, std::string> register_link_scheme(const std::filesystem::path& program);

// Writes the program's entry and its icon and lists it for PDF files. Offering to
// open them must not make the program their handler: when the user's mimeapps.list
// names none, `pdf_handler` (the one the desktop uses now) is written there first.
std::expected<void, std::string> register_open_with(const std::filesystem::path& program,
                                                    const std::optional<std::string>& pdf_handler);

}  // namespace brelvano
