// The settings and state commands and `apply_setting`, the one function that changes
// the user's switches (also used by the tray's pause item and the command line).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"

namespace brelvano {

struct Core;

// Sets "paused", "notifications", "windowAuftrag", "autostart" or "onboarded", saves,
// carries out what goes with the switch and publishes; success or one German sentence.
std::expected<void, std::string> apply_setting(Core& core, std::string_view key, bool value);

// The state snapshot as a command's result.
Outcome state_result(Core& core);

// get_state, set_setting, request_notifications, get_activity, get_skipped.
void add_settings_commands(CommandTable& table);

}  // namespace brelvano
