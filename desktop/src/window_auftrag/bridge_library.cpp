/*
 * Searches for the bridge library. The candidate folders come from APPDATA and from the install
 * path. In each candidate, the folders whose name starts with j are sorted by version, so the
 * newest is tried first, and each of them is searched depth-first for bin/<library name>. The
 * first hit ends the search.
 */
#include "window_auftrag/bridge_library.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "support/text.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// Subfolders of a folder; one that cannot be listed has none, unreadable entries are
// passed over.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A listing error ends the loop; a failed type test counts the entry as not being a folder.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) found.push_back(it->path());
  }
  return found;
}

// The runtime folders of a candidate: folders whose name begins with "j" in any case.
std::vector<fs::path> distributions(const fs::path& candidate) {
  auto folders = subfolders(candidate);
  std::erase_if(folders, [](const fs::path& folder) {
    std::string name = lossy_utf8(folder.filename().native());
    return name.empty() || (name.front() != 'j' && name.front() != 'J');
  });
  return folders;
}

// A trailing "/" does not make another folder.
fs::path without_trailing_separator(fs::path path) {
  // "/opt/app/" has an empty filename and becomes "/opt/app"; the root "/" has no relative path
  // and is kept as it is.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

std::vector<fs::path> candidate_folders(const std::optional<fs::path>& install_path) {
  std::vector<fs::path> candidates;
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
    candidates.push_back(fs::path(appdata) / "Bewotec" / "distributions");
  if (!install_path) return candidates;
  fs::path base = without_trailing_separator(*install_path);
  std::error_code ec;
  // A file given as the install path stands for its folder; a bare file name with no folder leaves
  // only the APPDATA candidate.
  if (fs::exists(base, ec) && !fs::is_directory(base, ec)) {
    base = base.parent_path();
    if (base.empty()) return candidates;
  }
  // The order is APPDATA's folder, then a "distributions" folder beside the install folder, then
  // the install folder itself.
  if (base.has_relative_path() && base.has_parent_path()) candidates.push_back(base.parent_path() / "distributions");
  candidates.push_back(base);
  return candidates;
}

}  // namespace

std::optional<fs::path> find_bridge_library(const std::optional<fs::path>& install_path) {
  for (const auto& candidate : candidate_folders(install_path)) {
    auto runtimes = distributions(candidate);
    // The runtimes are sorted ascending and walked from the end, so the highest version goes
    // first; equal keys keep their listing order.
    std::stable_sort(runtimes.begin(), runtimes.end(), compare_distribution_versions);
    for (auto runtime = runtimes.rbegin(); runtime != runtimes.rend(); ++runtime)
      if (auto library = search_bridge_library(*runtime, BRIDGE_SEARCH_DEPTH)) return library;
  }
  return std::nullopt;
}

std::optional<fs::path> search_bridge_library(const fs::path& folder, int depth) {
  fs::path library = folder / "bin" / BRIDGE_LIBRARY_NAME;
  std::error_code ec;
  if (fs::exists(library, ec) && !fs::is_directory(library, ec)) return library;
  if (depth == 0) return std::nullopt;
  auto below = subfolders(folder);
  // Sorting makes the depth-first search follow path order rather than the order in which the file
  // system lists entries.
  std::sort(below.begin(), below.end());
  for (const auto& sub : below)
    if (auto found = search_bridge_library(sub, depth - 1)) return found;
  return std::nullopt;
}

std::vector<VersionPart> version_parts(std::string_view text) {
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<VersionPart> parts;
  while (!text.empty()) {
    bool digits = is_digit(text.front());
    // Each run ends where a digit meets a non-digit or the other way round: "jre17.0" gives
    // (0,"jre"), (17,""), (0,"."), (0,"").
    auto end = std::find_if(text.begin(), text.end(), [&](char c) { return is_digit(c) != digits; });
    std::string_view run(text.begin(), end);
    if (digits) {
      std::uint64_t value = 0;
      for (char c : run) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Saturates: once value*10+digit would pass the 64-bit maximum, the value stays at the
        // maximum.
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
      }
      parts.emplace_back(value, std::string());
    } else {
      parts.emplace_back(0, std::string(run));
    }
    text.remove_prefix(run.size());
  }
  return parts;
}

bool compare_distribution_versions(const fs::path& a, const fs::path& b) {
  // Whole paths are compared part by part, so jre8 sorts before jre17, where plain text order
  // would put it after.
  return version_parts(lossy_utf8(a.native())) < version_parts(lossy_utf8(b.native()));
}

}  // namespace brelvano
