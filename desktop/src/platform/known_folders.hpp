// The user's folders: home, the XDG user directories, and the program's own folders.
// Read afresh on each call (GLib caches them for the whole process, which would pin
// the first HOME a process saw).
#pragma once

#include <filesystem>
#include <optional>

namespace brelvano {

enum class UserFolder { downloads, desktop, documents };

std::optional<std::filesystem::path> home_folder();

// From user-dirs.dirs in the XDG config folder; the desktop falls back to ~/Desktop
// as GLib does; none when the folder is not configured.
std::optional<std::filesystem::path> user_folder(UserFolder which);

// $XDG_DATA_HOME (else ~/.local/share), $XDG_CONFIG_HOME (else ~/.config) and
// $XDG_CACHE_HOME (else ~/.cache); a value that is not an absolute path is ignored,
// as the XDG rules say.
std::filesystem::path data_home();
std::filesystem::path config_home();
std::filesystem::path cache_home();

// $XDG_DATA_HOME/live.brelvano.connect (else ~/.local/share/...).
std::filesystem::path app_data_folder();
// $XDG_STATE_HOME/live.brelvano.connect/logs (else ~/.local/state/...).
std::filesystem::path app_log_folder();

}  // namespace brelvano
