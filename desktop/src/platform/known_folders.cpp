/*
 * Resolves the home folder, the XDG base folders and the XDG user directories from the environment
 * and the user-dirs.dirs file on every call, keeping nothing between calls. xdg_folder takes an
 * absolute environment value as it is and otherwise joins a fallback onto home. user_folder reads
 * user-dirs.dirs from config_home(), and the program's own folders build on data_home and the
 * state folder.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/context.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

fs::path xdg_folder(const char* variable, const char* fallback) {
  // An empty or relative value is ignored: XDG_DATA_HOME=foo gives ~/.local/share.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  // Without HOME the fallback hangs off the root, e.g. /.config.
  return home_folder().value_or(fs::path("/")) / fallback;
}

}  // namespace

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

std::optional<fs::path> user_folder(UserFolder which) {
  const char* key = which == UserFolder::downloads ? "XDG_DOWNLOAD_DIR"
                    : which == UserFolder::desktop ? "XDG_DESKTOP_DIR"
                                                   : "XDG_DOCUMENTS_DIR";
  auto home = home_folder();
  std::ifstream file(config_home() / "user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    // The key must be followed directly by '=', so a longer key with the same start or a blank
    // before '=' does not match.
    if (!line.starts_with(key) || line.size() <= std::string_view(key).size() ||
        line[std::string_view(key).size()] != '=')
      continue;
    std::string value = line.substr(std::string_view(key).size() + 1);
    // The first matching line decides: an unquoted value gives none instead of looking further.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      if (!home) return std::nullopt;
      // "$HOME/Downloads" leaves "Downloads" and gives ~/Downloads, while "$HOME" alone gives the
      // home folder itself.
      std::string rest = value.substr(5);
      while (rest.starts_with('/')) rest.erase(0, 1);
      return rest.empty() ? *home : *home / rest;
    }
    if (value.starts_with('/')) return fs::path(value);
    return std::nullopt;
  }
  // Reached only when no line matched, an unreadable file included; a matched but unusable line
  // returned none above, even for the desktop.
  if (which == UserFolder::desktop && home) return *home / "Desktop";
  return std::nullopt;
}

fs::path data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

fs::path config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

fs::path cache_home() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

fs::path app_data_folder() { return data_home() / std::string(IDENTIFIER); }

fs::path app_log_folder() { return xdg_folder("XDG_STATE_HOME", ".local/state") / std::string(IDENTIFIER) / "logs"; }

}  // namespace brelvano
