// Changing one of the user's switches.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brelvano {

struct Core;

// Sets "paused", "notifications", "windowAuftrag", "autostart" or "onboarded", saves
// and publishes; success or one German sentence.
std::expected<void, std::string> apply_setting(Core& core, std::string_view key, bool value);

}  // namespace brelvano
