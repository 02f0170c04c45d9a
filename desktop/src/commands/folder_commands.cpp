/*
 * Commands on the watched folders, each run as a detached task. Adding asks for a folder in a
 * dialog; the pick either switches on a built-in folder with the same path or is appended to the
 * user's own list. Removing refuses program and optional folders and erases matching entries from
 * the own list. set_folder switches a built-in folder by its id. Every change to the own list goes
 * through change_own_folders. It edits and saves the settings under the state lock, then restarts
 * the watcher and publishes the state. Each command that succeeds answers with the state snapshot.
 */
#include "commands/folder_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/core.hpp"
#include "app/lists.hpp"
#include "app/snapshot.hpp"
#include "commands/dialogs.hpp"
#include "commands/settings.hpp"
#include "pipeline/folders.hpp"
#include "pipeline/watcher.hpp"
#include "support/text.hpp"

namespace brelvano {

namespace {

// The refusal used when the picked entry has no local path or is not a directory.
constexpr std::string_view CANNOT_WATCH = "Dieser Ordner kann nicht überwacht werden.";

bool is_builtin(const std::string& id) {
  // The built-in list is fetched anew on each check, and ids are matched exactly.
  auto builtin = builtin_folders();
  return std::any_of(builtin.begin(), builtin.end(), [&](const BuiltinFolder& f) { return f.id == id; });
}

// Changes the user's own folders, then watches anew and publishes.
Outcome change_own_folders(Core& core, const std::function<void(std::vector<std::string>&)>& change) {
  {
    // The lock is held while the list is changed and saved. It is released at the end of the
    // block, before the watcher restarts with the saved list.
    auto state = core.state.lock();
    change(state->settings.watch_folders);
    save_settings(*state);
  }
  restart_watcher(core);
  publish_state(core);
  return state_result(core);
}

Task<Outcome> add_watch_folder(std::shared_ptr<Core> core, nlohmann::json) {
  FileDialog dialog{.kind = FileDialog::Kind::pick_folder, .title = "Ordner überwachen"};
  auto answer = co_await ask_dialog(core->app, std::move(dialog));
  // A cancelled dialog or an empty pick is not an error: the current state is answered. Only the
  // first picked entry is used.
  if (!answer || answer->empty()) co_return state_result(*core);
  auto chosen = local_path(answer->front());
  std::error_code ec;
  // The error_code form keeps is_directory from throwing; a failure counts as not a directory.
  if (!chosen || !std::filesystem::is_directory(*chosen, ec)) co_return refusal(CANNOT_WATCH);

  auto folders = watched_folders(*core);
  // The pick is compared with every watched folder, built-in or own, so a folder that is already
  // watched is not appended again.
  auto same = std::find_if(folders.begin(), folders.end(),
                           [&](const WatchedFolder& f) { return same_path_text(f.path, *chosen); });
  if (same != folders.end()) {
    // A built-in folder picked by hand is switched on; any other watched one stays.
    if (same->id && is_builtin(*same->id)) set_optional_folder(*core, *same->id, true);
    co_return state_result(*core);
  }
  std::string text = path_text(*chosen);
  auto append = [&](std::vector<std::string>& own) { own.push_back(text); };
  co_return change_own_folders(*core, append);
}

Task<Outcome> remove_watch_folder(std::shared_ptr<Core> core, nlohmann::json args) {
  std::filesystem::path path = string_arg(args, "path");
  auto folders = watched_folders(*core);
  auto same = std::find_if(folders.begin(), folders.end(),
                           [&](const WatchedFolder& f) { return same_path_text(f.path, path); });
  // A path that matches no watched folder still reaches the erase. The erase then removes nothing,
  // but the settings are saved and the state is published anyway.
  if (same != folders.end() && same->kind == FolderKind::program)
    co_return refusal("Hier legt Ihr Buchungsprogramm die Unterlagen ab. Dieser Ordner wird immer überwacht.");
  if (same != folders.end() && same->kind == FolderKind::optional)
    co_return refusal("Diesen Ordner schalten Sie mit seinem Schalter aus.");
  auto remove = [&](std::vector<std::string>& own) {
    // Every own entry with the same path text is removed, not only the first.
    std::erase_if(own, [&](const std::string& p) { return same_path_text(p, path); });
  };
  co_return change_own_folders(*core, remove);
}

Task<Outcome> set_folder(std::shared_ptr<Core> core, nlohmann::json args) {
  std::string id = string_arg(args, "id");
  // An unknown id is refused before anything is changed.
  if (!is_builtin(id)) co_return refusal("Diesen Ordner gibt es auf diesem Computer nicht.");
  set_optional_folder(*core, id, bool_arg(args, "on"));
  co_return state_result(*core);
}

}  // namespace

void add_folder_commands(CommandTable& table) {
  table["add_watch_folder"] = {.task = add_watch_folder};
  table["remove_watch_folder"] = {.args = {{"path", ArgType::string}}, .task = remove_watch_folder};
  table["set_folder"] = {.args = {{"id", ArgType::string}, {"on", ArgType::boolean}}, .task = set_folder};
}

}  // namespace brelvano
