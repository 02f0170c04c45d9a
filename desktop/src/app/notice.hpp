// Notifications of news (a new trip): title "Brelvano Voravez", one line of text,
// and a click that opens the trip or the main window.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace brelvano {

struct Core;

// Shows the notification and waits for the notification server; the failure text
// otherwise. Blocks its caller: never call it on the UI thread.
std::expected<void, std::string> show_toast(Core& core, std::string body, std::optional<std::string> trip_id);

}  // namespace brelvano
