// XDG desktop entries: where the user's entries live, how a path is written into an
// Exec line, the keys the program reads or edits, and the write that leaves a file
// alone when its content is already right.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelvano {

// $XDG_DATA_HOME/applications, its mimeinfo.cache, $XDG_CONFIG_HOME/autostart,
// $XDG_CONFIG_HOME/mimeapps.list.
std::filesystem::path applications_folder();
std::filesystem::path mime_cache_file();
std::filesystem::path autostart_folder();
std::filesystem::path mimeapps_file();

// The program this process runs.
std::expected<std::filesystem::path, std::string> running_executable();

// The path as one argument of an Exec line: always in double quotes, with the
// quoting rule's escapes, "%" doubled for the field codes, then the escapes of a
// string value. Fails for a path that is not UTF-8 text (a desktop entry is UTF-8).
std::expected<std::string, std::string> exec_argument(const std::filesystem::path& program);

// Whether an autostart entry starts its program at login: it has the group
// "Desktop Entry", is not Hidden and not switched off with X-GNOME-Autostart-enabled.
// Fails for text that is not a key file.
std::expected<bool, std::string> autostart_entry_enabled(std::string_view entry);

// mimeapps.list with `desktop_id` as the default application of `mime_type`, the
// rest of the file kept; none when that default is set already. Fails for text that
// is not a key file.
std::expected<std::optional<std::string>, std::string> with_default_application(std::string_view mimeapps,
                                                                                std::string_view mime_type,
                                                                                std::string_view desktop_id);

// The default application a mimeapps.list names first for the type; none when it
// names none. Fails for text that is not a key file.
std::expected<std::optional<std::string>, std::string> listed_default(std::string_view mimeapps,
                                                                      std::string_view mime_type);

// A folder's mimeinfo.cache with `desktop_id` among the applications of `mime_type`,
// the other entries kept; none when it is listed already. The desktop finds the
// types of an application folder's entries only through this cache.
std::expected<std::optional<std::string>, std::string> with_cached_type(std::string_view cache,
                                                                        std::string_view mime_type,
                                                                        std::string_view desktop_id);

// The application the desktop opens the type with now (its desktop id), if any.
std::optional<std::string> current_default_application(std::string_view mime_type);

// Writes the file (and its missing folders) through a temporary file and a rename,
// mode 0644, unless it already holds exactly `text`. True when it was written.
std::expected<bool, std::string> update_file(const std::filesystem::path& path, std::string_view text);

// The file's bytes; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_entry_file(const std::filesystem::path& path);

}  // namespace brelvano
