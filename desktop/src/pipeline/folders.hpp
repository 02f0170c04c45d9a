// The effective list of watched folders: the booking program's transfer folders,
// the built-in folders the user can switch on, and the user's own folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.hpp"
#include "pipeline/sources.hpp"

namespace brelvano {

struct Core;

enum class FolderKind : std::uint8_t { program, optional, own };

struct WatchedFolder {
  std::filesystem::path path;
  std::string label;
  FolderKind kind = FolderKind::own;
  std::optional<std::string> id;
  bool on = false;
  FolderOrigin origin = FolderOrigin::watched_folder;
};

struct BuiltinFolder {
  std::filesystem::path path;
  std::string label;
  FolderOrigin origin;
  std::string id;
};

// A folder to watch with where its documents count as coming from.
struct ActiveFolder {
  std::filesystem::path path;
  std::string label;
  FolderOrigin origin;
  bool operator==(const ActiveFolder&) const = default;
};

std::vector<BuiltinFolder> builtin_folders();
std::vector<SourceFolder> source_folders(const std::vector<std::unique_ptr<Source>>& sources);
std::vector<WatchedFolder> watched_folders(Core& core);
std::vector<ActiveFolder> enabled_watch_folders(Core& core);
// Empty unless paired, not paused and automatic import allowed by the agency.
std::vector<ActiveFolder> active_watch_folders(Core& core);

// An existing folder of the current user that neither group nor others may write to.
bool is_private_folder(const std::filesystem::path& path);

bool has_pdf_extension(std::string_view extension);
bool is_pdf_path(const std::filesystem::path& path);

}  // namespace brelvano

namespace brelvano::rec {
template <>
struct Words<FolderKind> {
  static constexpr std::array list{std::string_view("program"), std::string_view("optional"),
                                   std::string_view("own")};
};
}  // namespace brelvano::rec
