/*
 * Reads and edits XDG desktop-entry files as GLib key files. Each editing function loads the given
 * text into a KeyFile, changes one key of one group and returns the whole text again, or none when
 * nothing would change, so the caller can hand the result to update_file, which rewrites a file
 * only when its bytes differ. The path helpers build the user's entry locations from the data and
 * config homes, exec_argument escapes a program path for an Exec line, and the current default
 * application comes from GIO.
 */
#include "platform/desktop_entries.hpp"

#include <algorithm>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <fmt/format.h>

#include "platform/known_folders.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

constexpr const char* ENTRY_GROUP = "Desktop Entry";
constexpr const char* DEFAULTS_GROUP = "Default Applications";
constexpr const char* CACHE_GROUP = "MIME Cache";

// Owns a GError and gives its message.
struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() {
    if (error) g_error_free(error);
  }
  // A call that fails without setting an error gives "unknown error".
  std::string text() const { return error ? std::string(error->message) : std::string("unknown error"); }
};

struct KeyFile {
  GKeyFile* file = g_key_file_new();
  ~KeyFile() { g_key_file_free(file); }

  // Loads the text with its comments; the error's text otherwise.
  std::expected<void, std::string> load(std::string_view text) {
    ErrorText error;
    // Keeping comments and translations lets text() write back the lines the program does not
    // touch.
    if (!g_key_file_load_from_data(file, text.data(), text.size(),
                                   static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                   &error.error))
      return std::unexpected(error.text());
    return {};
  }
  std::vector<std::string> list(const char* group, const std::string& key) const {
    std::vector<std::string> out;
    // A missing group or key gives a null array, which is read as an empty list.
    gchar** values = g_key_file_get_string_list(file, group, key.c_str(), nullptr, nullptr);
    for (gchar** value = values; value && *value; ++value) out.emplace_back(*value);
    g_strfreev(values);
    return out;
  }
  void set_list(const char* group, const std::string& key, const std::vector<std::string>& values) {
    std::string joined;
    // Each value gets a trailing semicolon, the list form of a key file, so {"a.desktop"} is
    // written as "a.desktop;".
    for (const auto& value : values) joined += value + ";";
    g_key_file_set_string(file, group, key.c_str(), joined.c_str());
  }
  std::string text() const {
    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    std::string out(data, length);
    g_free(data);
    return out;
  }
};

}  // namespace

fs::path applications_folder() { return data_home() / "applications"; }

fs::path mime_cache_file() { return applications_folder() / "mimeinfo.cache"; }

fs::path autostart_folder() { return config_home() / "autostart"; }

fs::path mimeapps_file() { return config_home() / "mimeapps.list"; }

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  // /proc/self/exe is the link to the executable of this process.
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("the program's path is unknown: {}", ec.message()));
  return path;
}

std::expected<std::string, std::string> exec_argument(const fs::path& program) {
  const std::string& text = program.native();
  if (!is_valid_utf8(text)) return std::unexpected(std::string("the program's path is not UTF-8 text"));
  std::string quoted = "\"";
  // Worked: /opt/$x becomes "/opt/\$x" here, and the string-escape pass below doubles the
  // backslash, so the entry holds "/opt/\\$x".
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The string escapes are undone first when the entry is read, then the field
  // codes, then the quoting: so they are applied here in the opposite order.
  std::string line;
  for (char c : quoted) {
    switch (c) {
      // A path holding 50% gets 50%% here, which the field-code pass turns back into 50%.
      case '%': line += "%%"; break;
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\t': line += "\\t"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
  return line;
}

std::expected<bool, std::string> autostart_entry_enabled(std::string_view entry) {
  KeyFile keys;
  if (auto loaded = keys.load(entry); !loaded) return std::unexpected(loaded.error());
  // Text without the group is a valid key file but not an entry, so it starts nothing.
  if (!g_key_file_has_group(keys.file, ENTRY_GROUP)) return false;
  // A key that is missing or not a boolean leaves the entry on, as session managers read it.
  auto flag = [&](const char* key, bool absent) {
    GError* unread = nullptr;
    gboolean value = g_key_file_get_boolean(keys.file, ENTRY_GROUP, key, &unread);
    if (unread) {
      g_error_free(unread);
      return absent;
    }
    return value != FALSE;
  };
  // Worked: Hidden=true gives false whatever else is set; no Hidden and
  // X-GNOME-Autostart-enabled=false gives false; neither key gives true.
  return !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
}

std::expected<std::optional<std::string>, std::string> with_default_application(std::string_view mimeapps,
                                                                                std::string_view mime_type,
                                                                                std::string_view desktop_id) {
  KeyFile keys;
  if (auto loaded = keys.load(mimeapps); !loaded) return std::unexpected(loaded.error());
  std::string type(mime_type);
  auto current = keys.list(DEFAULTS_GROUP, type);
  // Only the first listed application counts: with "a.desktop;b.desktop;" and desktop_id a.desktop
  // nothing changes, with b.desktop the list becomes just "b.desktop;".
  if (!current.empty() && current.front() == desktop_id) return std::optional<std::string>();
  keys.set_list(DEFAULTS_GROUP, type, {std::string(desktop_id)});
  return std::optional<std::string>(keys.text());
}

std::expected<std::optional<std::string>, std::string> listed_default(std::string_view mimeapps,
                                                                      std::string_view mime_type) {
  KeyFile keys;
  if (auto loaded = keys.load(mimeapps); !loaded) return std::unexpected(loaded.error());
  auto current = keys.list(DEFAULTS_GROUP, std::string(mime_type));
  if (current.empty()) return std::optional<std::string>();
  return std::optional<std::string>(current.front());
}

std::expected<std::optional<std::string>, std::string> with_cached_type(std::string_view cache,
                                                                        std::string_view mime_type,
                                                                        std::string_view desktop_id) {
  KeyFile keys;
  if (auto loaded = keys.load(cache); !loaded) return std::unexpected(loaded.error());
  std::string type(mime_type);
  auto listed = keys.list(CACHE_GROUP, type);
  // Unlike the default list, the others listed are kept and the id is appended: "a.desktop;"
  // becomes "a.desktop;b.desktop;".
  if (std::find(listed.begin(), listed.end(), desktop_id) != listed.end()) return std::optional<std::string>();
  listed.emplace_back(desktop_id);
  keys.set_list(CACHE_GROUP, type, listed);
  return std::optional<std::string>(keys.text());
}

std::optional<std::string> current_default_application(std::string_view mime_type) {
  // FALSE: the application need not handle URIs.
  GAppInfo* app = g_app_info_get_default_for_type(std::string(mime_type).c_str(), FALSE);
  if (!app) return std::nullopt;
  const char* id = g_app_info_get_id(app);
  // The id is copied before the unref because the string belongs to the GAppInfo.
  std::optional<std::string> out = id ? std::optional<std::string>(id) : std::nullopt;
  g_object_unref(app);
  return out;
}

std::expected<std::optional<std::string>, std::string> read_entry_file(const fs::path& path) {
  gchar* data = nullptr;
  gsize length = 0;
  ErrorText error;
  if (!g_file_get_contents(path.c_str(), &data, &length, &error.error)) {
    // Only a missing file counts as no content; any other read error, such as a denied permission,
    // is returned as an error.
    if (g_error_matches(error.error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return std::optional<std::string>();
    return std::unexpected(error.text());
  }
  std::string text(data, length);
  g_free(data);
  return std::optional<std::string>(std::move(text));
}

std::expected<bool, std::string> update_file(const fs::path& path, std::string_view text) {
  auto current = read_entry_file(path);
  // A failed read or a missing file falls through to the write; only equal existing bytes skip it.
  if (current && *current == text) return false;
  // Only missing folders are created, with mode 0700; existing ones keep their mode.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0)
    return std::unexpected(fmt::format("cannot create {}: {}", path_text(path.parent_path()), g_strerror(errno)));
  ErrorText error;
  // CONSISTENT writes a temporary file and renames it over the target and DURABLE syncs it, so a
  // reader never sees a half-written file.
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_DURABLE),
                                0644, &error.error))
    return std::unexpected(error.text());
  return true;
}

}  // namespace brelvano
