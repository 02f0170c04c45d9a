// The link scheme and "open with" for PDF files, registered at every start of a
// plain installation as XDG desktop entries; a file is written only when its text
// differs, so a moved program is registered at its new path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brelvano {

// The desktop entries' ids (file names in $XDG_DATA_HOME/applications).
std::string open_with_entry_id();  // "live.brelvano.connect.desktop"
std::string link_entry_id();       // "live.brelvano.connect-link.desktop"

inline constexpr std::string_view LINK_MIME_TYPE = "x-scheme-handler/brelvano-connect";

// The handler entry of the link scheme, hidden from menus.
std::expected<std::string, std::string> link_entry(const std::filesystem::path& program);
// The program's own entry: listed in menus and offered for PDF files.
std::expected<std::string, std::string> open_with_entry(const std::filesystem::path& program);

// Writes the handler entry and makes it the scheme's default in mimeapps.list.
std::expected<void, std::string> register_link_scheme(const std::filesystem::path& program);
// Writes the program's entry and its icon; PDF files get no new default.
std::expected<void, std::string> register_open_with(const std::filesystem::path& program);

}  // namespace brelvano
