// The user's Java accessibility settings file (~/.accessibility.properties): a Java
// runtime loads an assistive technology only when this file names it, so switching
// the order-window reading on means adding our entry there, and switching it off
// means taking back exactly what we added, nothing else.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"

namespace brelvano {

// The class a Java runtime on this platform loads to expose its windows. On Linux this
// is the ATK wrapper; the Windows bridge class would stop every Java desktop program
// of the user from starting here.
inline constexpr std::string_view BRIDGE_ENTRY = "org.GNOME.Accessibility.AtkWrapper";
inline constexpr std::string_view TECHNOLOGIES_KEY = "assistive_technologies";
inline constexpr std::string_view MAGNIFIER_KEY = "screen_magnifier_present";
inline constexpr std::string_view MAGNIFIER_LINE = "screen_magnifier_present=true";

// Where a Java runtime finds the class BRIDGE_ENTRY names: the jar Debian's
// libatk-wrapper-java installs, and the extension and library folders of each runtime
// in the JVM folder (where older runtimes and hand-made installs keep it).
struct WrapperPlaces {
  std::filesystem::path shared_jar = "/usr/share/java/java-atk-wrapper.jar";
  std::filesystem::path jvm_folder = "/usr/lib/jvm";
};

inline constexpr std::string_view NO_WRAPPER = "the Java ATK wrapper is not installed, install libatk-wrapper-java";

// The wrapper's jar, when one is installed in one of the places.
std::optional<std::filesystem::path> find_atk_wrapper(const WrapperPlaces& places);

// Why the file was not made to name the bridge.
struct SwitchFailure {
  // Naming a class no runtime can load would stop every Java desktop program of the
  // user from starting, so the file is left alone.
  bool no_wrapper = false;
  std::string text;
};

// The home folder joined with ".accessibility.properties"; none without a home folder.
std::optional<std::filesystem::path> accessibility_properties_path();

// Makes the file name the bridge. None when it already does (nothing written), else
// what was added; a failure when the wrapper is not installed in `places` or the file
// cannot be read (also when it is not UTF-8) or written.
std::expected<std::optional<Change>, SwitchFailure> switch_bridge_on(const std::filesystem::path& file,
                                                                      const WrapperPlaces& places);

// Removes what `change` says was added; a missing file counts as done.
std::expected<void, std::string> take_back_bridge_lines(const std::filesystem::path& file, const Change& change);

// The lines of a text: split at "\n", a "\r" before it dropped, no empty last line.
std::vector<std::string_view> property_lines(std::string_view text);

// The key of a line; none for a blank line or a comment ("#" or "!" first).
std::optional<std::string_view> property_key(std::string_view line);

// The trimmed text after the first "=" or ":"; empty when there is neither.
std::string_view property_value(std::string_view line);

// The entries of an assistive_technologies value other than the bridge, trimmed,
// without empty ones.
std::vector<std::string_view> other_technologies(std::string_view value);

// Replaces the file's content through a temporary file in its folder, keeping its
// mode; a symbolic link is written through to its target.
std::expected<void, std::string> write_file(const std::filesystem::path& file, std::string_view text);

}  // namespace brelvano
