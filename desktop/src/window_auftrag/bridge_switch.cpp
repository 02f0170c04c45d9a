/*
 * Keeps the Java settings file, the window reader and the stored bridge settings in line with the
 * windowAuftrag setting, one run at a time under the bridge lock. Switched on, switch_on has
 * switch_bridge_on name the bridge, folds what was added into the stored Change and marks a
 * restart as needed, then starts the reader; the mark is cleared once the booking program answers
 * through the bridge, and until then a restart is asked for once per run. Switched off, switch_off
 * stops the reader, takes back the recorded lines and clears the mark. Settings are saved and
 * published only when something changed.
 */
#include "window_auftrag/bridge_switch.hpp"

#include <sys/stat.h>

#include "app/core.hpp"
#include "app/detection.hpp"
#include "app/notice.hpp"
#include "app/snapshot.hpp"
#include "support/log.hpp"
#include "window_auftrag/bridge_properties.hpp"
#include "window_auftrag/reader.hpp"
#include "window_auftrag/reader_requests.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

spdlog::logger& bridge_log() { return log::to("core"); }

// Folds a new Change into the stored one flag by flag with OR, so whatever any earlier run added
// stays recorded and is taken back later: stored {created_file} plus new {added_magnifier} gives
// both true.
void merge_change(Settings& settings, const Change& change) {
  Change merged = settings.bridge_change.value_or(Change{});
  merged.created_file = merged.created_file || change.created_file;
  merged.added_line = merged.added_line || change.added_line;
  merged.appended = merged.appended || change.appended;
  merged.added_magnifier = merged.added_magnifier || change.added_magnifier;
  settings.bridge_change = merged;
}

// Only clears the flag; saving and publishing are left to sync_access_bridge, which does them when
// the caller reports a change.
void clear_restart(Core& core) {
  core.state.with([](StoreState& state) { state.settings.bridge_restart = false; });
}

// The booking program runs since before the settings file last changed, so it has not
// loaded the bridge; asked for once per run of this program.
bool should_ask_for_restart(Core& core, const std::optional<fs::path>& file) {
  // False without the booking program, when it is not running, when its start time is unknown or
  // when there is no settings file path.
  auto myjack = find_myjack(core);
  if (!myjack || !myjack->running || !myjack->started || !file) return false;
  struct stat info {};
  // A file that cannot be stat'ed, or has a negative modification time, gives no ask.
  if (::stat(file->c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return false;
  // A file changed at second 1000 and a program started at 1200 gives false: the program started
  // after the change and so read the file.
  if (static_cast<std::uint64_t>(info.st_mtim.tv_sec) <= *myjack->started) return false;
  // exchange returns the earlier value, so only the first caller in this run of the program gets
  // true.
  return !core.restart_hint_shown.exchange(true);
}

// Returns whether a setting changed.
Task<bool> switch_off(std::shared_ptr<Core> core, std::optional<fs::path> file) {
  auto& pool = core->runtime->blocking_pool();
  auto forget = [core] { forget_reader(*core->window_reader); };
  co_await run_blocking(pool, std::move(forget));

  std::optional<Change> change;
  bool restart = false;
  // Both values are read in one locked access, so they come from the same state.
  core->state.with([&](StoreState& state) {
    change = state.settings.bridge_change;
    restart = state.settings.bridge_restart;
  });
  bool changed = false;
  // Without a recorded change or without a home folder nothing is taken back; the restart mark
  // below is still cleared.
  if (change && file) {
    auto take_back = [file = *file, change = *change] { return take_back_bridge_lines(file, change); };
    auto taken = co_await run_blocking(pool, std::move(take_back));
    if (taken) {
      bridge_log().info("Access Bridge: Voravez's lines taken back");
      core->state.with([](StoreState& state) { state.settings.bridge_change.reset(); });
      changed = true;
    } else {
      // bridgeChange stays, so the next run tries again.
      bridge_log().warn("Access Bridge lines not taken back: {}", taken.error());
    }
  }
  // Cleared even when taking back failed, since the reading is switched off either way.
  if (restart) {
    clear_restart(*core);
    changed = true;
  }
  co_return changed;
}

Task<bool> switch_on(std::shared_ptr<Core> core, std::optional<fs::path> file) {
  auto myjack = find_myjack(*core);
  // Without the booking program or pairing nothing is switched and the reader is not started.
  if (!myjack || !is_paired(*core)) co_return false;
  auto& pool = core->runtime->blocking_pool();
  bool changed = false;
  if (file) {
    // The file path and wrapper places are captured by value, so the blocking thread works on its
    // own copies.
    auto edit = [file = *file, places = core->wrapper_places] { return switch_bridge_on(file, places); };
    auto switched = co_await run_blocking(pool, std::move(edit));
    if (!switched) {
      // Runs after every detection scan: a missing wrapper stays missing, say it once.
      if (!switched.error().no_wrapper || !core->no_wrapper_logged.exchange(true))
        bridge_log().warn("Access Bridge not switched on: {}", switched.error().text);
    } else if (*switched) {
      bridge_log().info("Access Bridge switched on for this user, myJACK needs a restart");
      Change change = **switched;
      // Merge, restart mark and save happen in one locked access, so the stored change and the
      // mark never disagree.
      core->state.with([&](StoreState& state) {
        merge_change(state.settings, change);
        state.settings.bridge_restart = true;
        save_settings(state);
      });
      changed = true;
    }
  }

  // The reader is started whether or not the file was changed, also without a home folder.
  auto start = [core, install_path = myjack->install_path] { ensure_reader(*core->window_reader, install_path); };
  co_await run_blocking(pool, std::move(start));

  // With no restart pending there is nothing left to check.
  if (!core->state.with([](StoreState& state) { return state.settings.bridge_restart; })) co_return changed;
  // An answer through the bridge shows the program has loaded it, so the pending restart is done.
  if (co_await ask_window_reachable(core->window_reader)) {
    bridge_log().info("myJACK answers through the Access Bridge");
    clear_restart(*core);
    co_return true;
  }
  if (should_ask_for_restart(*core, file)) {
    bridge_log().info("asked for a restart of myJACK");
    auto notify = [core] { return show_toast(*core, std::string(RESTART_REQUEST), std::nullopt); };
    // A failed notification is only logged; it does not count as a change.
    auto shown = co_await run_blocking(pool, std::move(notify));
    if (!shown) bridge_log().warn("restart notification failed: {}", shown.error());
  }
  co_return changed;
}

}  // namespace

// Each condition alone gives false; the pause flag is read last, so a paired but paused computer
// gives false.
bool wants_window_auftrag(Core& core) {
  if (!find_myjack(core)) return false;
  if (!core.state.with([](StoreState& s) { return s.settings.window_auftrag; })) return false;
  if (!core.state.with([](StoreState& s) { return s.settings.auto_import; })) return false;
  if (!is_paired(core)) return false;
  return !core.state.with([](StoreState& s) { return s.settings.paused; });
}

Task<> sync_access_bridge(std::shared_ptr<Core> core) {
  // The turn is held until the run ends, so runs never overlap; the setting is read under it, so
  // each run uses the value current when its turn came.
  auto turn = co_await core->bridge_lock.acquire();
  bool on = core->state.with([](StoreState& state) { return state.settings.window_auftrag; });
  auto file = accessibility_properties_path();
  bool changed = false;
  if (on)
    changed = co_await switch_on(core, file);
  else
    changed = co_await switch_off(core, file);
  // Nothing is saved or published when neither switch reported a change.
  if (!changed) co_return;
  core->state.with([](StoreState& state) { save_settings(state); });
  publish_state(*core);
}

Task<> bridge_setting_job(std::shared_ptr<Core> core) { co_await sync_access_bridge(std::move(core)); }

}  // namespace brelvano
