/*
 * Builds the folder list in a fixed order: the booking program's folders taken from each Source,
 * then the built-in user folders the settings can switch on, then the user's own folders. When the
 * lists are merged, a path that is already listed is dropped, so an earlier group wins any clash.
 * The effective list is narrowed to folders that are switched on. While unpaired, paused or
 * without automatic import, the list is empty.
 */
#include "pipeline/folders.hpp"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "app/core.hpp"
#include "platform/known_folders.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

bool already_listed(const std::vector<WatchedFolder>& list, const fs::path& path) {
  return std::any_of(list.begin(), list.end(), [&](const auto& f) { return same_path_text(f.path, path); });
}

// Where a booking-program folder's documents count as coming from. Temp folders may
// be shared with other users, and the booking program's files are trusted: only a
// folder that is ours and that no one else may write to is the program's.
FolderOrigin source_origin(const SourceFolder& folder) {
  // The temp test comes first, so a temp folder counts as system_temp even when it would pass the
  // private-folder test.
  if (folder.is_temp) return FolderOrigin::system_temp;
  return is_private_folder(folder.path) ? FolderOrigin::myjack_temp : FolderOrigin::watched_folder;
}

}  // namespace

std::vector<BuiltinFolder> builtin_folders() {
  std::vector<BuiltinFolder> out;
  // Each entry is added only when the platform reports its path. The id strings are what
  // settings.optional_folders lists for folders that are switched on.
  if (auto p = user_folder(UserFolder::downloads)) out.push_back({*p, "Downloads", FolderOrigin::downloads, "downloads"});
  if (auto p = user_folder(UserFolder::desktop)) out.push_back({*p, "Schreibtisch", FolderOrigin::watched_folder, "desktop"});
  if (auto p = user_folder(UserFolder::documents)) out.push_back({*p, "Dokumente", FolderOrigin::watched_folder, "documents"});
  if (auto p = home_folder()) out.push_back({*p, "Benutzerordner", FolderOrigin::watched_folder, "home"});
  return out;
}

std::vector<SourceFolder> source_folders(const std::vector<std::unique_ptr<Source>>& sources) {
  std::vector<SourceFolder> out;
  for (const auto& source : sources)
    for (auto& folder : source->folders())
      if (std::none_of(out.begin(), out.end(), [&](const auto& f) { return same_path_text(f.path, folder.path); }))
        out.push_back(std::move(folder));
  return out;
}

std::vector<WatchedFolder> watched_folders(Core& core) {
  auto builtins = builtin_folders();
  std::vector<WatchedFolder> programs;
  for (auto& folder : source_folders(core.sources))
    programs.push_back({folder.path, std::move(folder.label), FolderKind::program, std::nullopt, true,
                        source_origin(folder)});
  std::vector<WatchedFolder> list;
  auto add = [&](WatchedFolder folder) {
    if (!already_listed(list, folder.path)) list.push_back(std::move(folder));
  };
  // The folder lookups above run before the state lock is taken, so the lock is held only while
  // the list is merged.
  auto state = core.state.lock();
  // Program folders go in first and are always on, so a built-in or own folder at the same path is
  // dropped.
  for (auto& folder : programs) add(std::move(folder));
  const auto& on_ids = state->settings.optional_folders;
  for (const auto& folder : builtins)
    add({folder.path, folder.label, FolderKind::optional, folder.id,
         std::find(on_ids.begin(), on_ids.end(), folder.id) != on_ids.end(), folder.origin});
  for (const auto& text : state->settings.watch_folders) {
    // An own folder is labelled by its last component, or by its full text when that comes back
    // empty.
    std::string label = file_name_string(text);
    add({fs::path(text), label.empty() ? text : label, FolderKind::own, std::nullopt, true,
         FolderOrigin::watched_folder});
  }
  return list;
}

std::vector<ActiveFolder> enabled_watch_folders(Core& core) {
  std::vector<ActiveFolder> out;
  for (auto& folder : watched_folders(core))
    if (folder.on) out.push_back({std::move(folder.path), std::move(folder.label), folder.origin});
  return out;
}

std::vector<ActiveFolder> active_watch_folders(Core& core) {
  if (!is_paired(core)) return {};
  bool watching = core.state.with([](StoreState& s) { return !s.settings.paused && s.settings.auto_import; });
  if (!watching) return {};
  return enabled_watch_folders(core);
}

bool is_private_folder(const fs::path& path) {
  // A link counts only when the user made it and it leads to such a folder.
  struct stat link {}, target {};
  // lstat sees the entry itself, so a link's own owner is checked, while stat follows the link to
  // the folder; for a plain folder both see the same entry. A missing path or a dangling link
  // fails a call and gives false.
  if (::lstat(path.c_str(), &link) != 0 || ::stat(path.c_str(), &target) != 0) return false;
  uid_t user = ::geteuid();
  // Both the group and the other write bits must be clear: mode 0755 passes, while 0775 fails on
  // S_IWGRP.
  return link.st_uid == user && S_ISDIR(target.st_mode) && target.st_uid == user &&
         (target.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool has_pdf_extension(std::string_view extension) {
  if (extension.size() != 3) return false;
  // ASCII-only folding: "PDF" and "pDf" match, while "pdfx" already fails the size test.
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(extension[0]) == 'p' && lower(extension[1]) == 'd' && lower(extension[2]) == 'f';
}

bool is_pdf_path(const fs::path& path) {
  std::string name = path.filename().string();
  // Only the last dot counts: "a.tar.PDF" passes, "report.pdf.bak" does not.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;  // ".pdf" alone has no extension
  return has_pdf_extension(std::string_view(name).substr(dot + 1));
}

}  // namespace brelvano
