// Seam: the command layer brings the side effects of each switch (watcher, autostart
// entry); this keeps storing, publishing and the bridge job.
#include "commands/settings.hpp"

#include "app/core.hpp"
#include "app/settings.hpp"
#include "window_auftrag/bridge_switch.hpp"

namespace brelvano {

std::expected<void, std::string> apply_setting(Core& core, std::string_view key, bool value) {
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
    else if (key == "onboarded")
      settings.onboarded = value;
    else
      return std::unexpected(std::string("Diese Einstellung gibt es nicht."));
    save_settings(*state);
  }
  publish_state(core);
  if (key == "windowAuftrag") core.runtime->spawn("bridge_setting_job", bridge_setting_job(core.shared_from_this()));
  return {};
}

}  // namespace brelvano
