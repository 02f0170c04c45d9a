/*
 * The settings and state commands, each run as a detached task, and apply_setting, through which
 * every switch passes. apply_setting stores the new value under the state lock and saves it with
 * store, does what the key needs, then publishes the state. An unknown key is refused before
 * anything is stored. An autostart switch fails without being stored when the session entry cannot
 * be changed. The read commands copy their lists under the lock and answer them as JSON. get_state
 * also starts a detection refresh in the background.
 */
#include "commands/settings.hpp"

#include <functional>

#include "app/autostart.hpp"
#include "app/core.hpp"
#include "app/detection.hpp"
#include "app/settings.hpp"
#include "app/snapshot.hpp"
#include "pipeline/watcher.hpp"
#include "support/log.hpp"
#include "support/time.hpp"
#include "window_auftrag/bridge_switch.hpp"

namespace brelvano {

namespace {

// Sets the field under the main lock and writes settings.json before anything else
// of the switch happens.
void store(Core& core, const std::function<void(Settings&)>& change) {
  // The lock is held across the save, so settings.json is written with exactly the fields just
  // set.
  auto state = core.state.lock();
  change(state->settings);
  save_settings(*state);
}

Task<> refresh_detection_job(std::shared_ptr<Core> core) { co_await refresh_detection(std::move(core), false); }

Task<Outcome> get_state(std::shared_ptr<Core> core, nlohmann::json) {
  // The refresh is spawned, not awaited, so the snapshot is answered without waiting for it.
  core->runtime->spawn("refresh detection", refresh_detection_job(core));
  co_return state_result(*core);
}

Task<Outcome> set_setting(std::shared_ptr<Core> core, nlohmann::json args) {
  if (auto applied = apply_setting(*core, string_arg(args, "key"), bool_arg(args, "value")); !applied)
    co_return refusal(applied.error());
  co_return state_result(*core);
}

Task<Outcome> request_notifications(std::shared_ptr<Core> core, nlohmann::json) {
  // The desktop asks nobody: notifications are granted once the switch is stored.
  if (auto applied = apply_setting(*core, "notifications", true); !applied) co_return refusal(applied.error());
  // Fixed JSON text; once the switch is stored, "granted" is always true.
  co_return Outcome(R"({"granted":true})");
}

Task<Outcome> get_activity(std::shared_ptr<Core> core, nlohmann::json) {
  // The list is copied under the lock and serialized after the lock is released.
  auto activity = core->state.with([](StoreState& s) { return s.activity; });
  co_return json_result(activity);
}

Task<Outcome> get_skipped(std::shared_ptr<Core> core, nlohmann::json) {
  auto skipped = core->state.with([](StoreState& s) { return s.skipped; });
  co_return json_result(skipped);
}

}  // namespace

std::expected<void, std::string> apply_setting(Core& core, std::string_view key, bool value) {
  auto& commands = log::to("commands");
  if (key == "paused") {
    bool resumed = false;
    std::optional<std::string> paused_at;
    store(core, [&](Settings& s) {
      // The pause time is set only on a change from running to paused, so pausing twice keeps the
      // first time.
      if (value && !s.paused) s.paused_at = format_rfc3339(core.clock->now_ms());
      // resumed is true only on a change from paused to running; resuming while already running
      // gives false.
      resumed = !value && s.paused;
      // Every resume clears paused_at and keeps the old value for look_after_pause.
      if (!value) paused_at = std::exchange(s.paused_at, std::nullopt);
      s.paused = value;
    });
    commands.info("{}", value ? "paused" : "resumed");
    // The watcher restarts on every "paused" call, even when nothing changed, and every resume
    // raises the queue wake.
    restart_watcher(core);
    if (!value) core.queue_wake.raise();
    // What was saved during the pause is taken in now, as the window promised.
    if (resumed) look_after_pause(core, paused_at);
  } else if (key == "notifications") {
    store(core, [&](Settings& s) { s.notifications = value; });
  } else if (key == "windowAuftrag") {
    store(core, [&](Settings& s) { s.window_auftrag = value; });
    commands.info("window Auftrag switched {}", value ? "on" : "off");
    core.runtime->spawn("bridge setting", bridge_setting_job(core.shared_from_this()));
  } else if (key == "autostart") {
    // The session's entry first: the switch is stored only once that worked.
    if (auto changed = change_autostart(core, value); !changed) return changed;
    store(core, [&](Settings& s) { s.autostart = value; });
  } else if (key == "onboarded") {
    store(core, [&](Settings& s) { s.onboarded = value; });
  } else {
    // Unknown keys return before publish_state, so nothing is published for them.
    return std::unexpected(std::string("Diese Einstellung gibt es nicht."));
  }
  publish_state(core);
  return {};
}

Outcome state_result(Core& core) { return json_result(build_app_state(core)); }

void add_settings_commands(CommandTable& table) {
  table["get_state"] = {.task = get_state};
  table["set_setting"] = {.args = {{"key", ArgType::string}, {"value", ArgType::boolean}}, .task = set_setting};
  table["request_notifications"] = {.task = request_notifications};
  table["get_activity"] = {.task = get_activity};
  table["get_skipped"] = {.task = get_skipped};
}

}  // namespace brelvano
