// Seam: the command layer brings the side effects of the other switches (watcher,
// queue wake-up); the autostart branch switches the session's entry first and stores
// the setting only after that succeeded; windowAuftrag starts the bridge job.
#include "commands/settings.hpp"

#include "app/autostart.hpp"
#include "app/core.hpp"
#include "app/settings.hpp"
#include "window_auftrag/bridge_switch.hpp"

namespace brelvano {

std::expected<void, std::string> apply_setting(Core& core, std::string_view key, bool value) {
  bool known = key == "paused" || key == "notifications" || key == "windowAuftrag" || key == "autostart" ||
               key == "onboarded";
  if (!known) return std::unexpected(std::string("Diese Einstellung gibt es nicht."));
  if (key == "autostart") {
    if (auto changed = change_autostart(core, value); !changed) return changed;
  }
  {
    auto state = core.state.lock();
    Settings& settings = state->settings;
    if (key == "paused")
      settings.paused = value;
    else if (key == "notifications")
      settings.notifications = value;
    else if (key == "windowAuftrag")
      settings.window_auftrag = value;
    else if (key == "autostart")
      settings.autostart = value;
    else
      settings.onboarded = value;
    save_settings(*state);
  }
  publish_state(core);
  if (key == "windowAuftrag") core.runtime->spawn("bridge_setting_job", bridge_setting_job(core.shared_from_this()));
  return {};
}

}  // namespace brelvano
