// Where the accessibility bridge's client library lies: in a Java runtime folder of
// the booking program (below its data folder's "distributions", or next to or inside
// its install folder), the newest runtime first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelvano {

// The client library's file name on this platform, in a runtime's "bin" folder.
inline constexpr std::string_view BRIDGE_LIBRARY_NAME = "libwindowsaccessbridge-64.so";
// How many folder levels below a runtime folder "bin" may lie.
inline constexpr int BRIDGE_SEARCH_DEPTH = 4;

// The library of the newest runtime of the first candidate folder that has one; the
// install path is the booking program's folder or a file in it.
std::optional<std::filesystem::path> find_bridge_library(const std::optional<std::filesystem::path>& install_path);

// The library in "bin" of the folder or of a folder up to `depth` levels below it,
// subfolders searched in path order.
std::optional<std::filesystem::path> search_bridge_library(const std::filesystem::path& folder, int depth);

// A text as its runs of ASCII digits (value, "") and of other characters (0, run);
// a number too large for 64 bits counts as the largest one.
using VersionPart = std::pair<std::uint64_t, std::string>;
std::vector<VersionPart> version_parts(std::string_view text);

// True when runtime folder a sorts before b (so b is tried first).
bool compare_distribution_versions(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace brelvano
