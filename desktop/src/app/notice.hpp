// Notifications of news (a new trip, a copied Reisecode, a restart request): title
// "Brelvano Voravez", one line of text, and a click that opens the program's link.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace brelvano {

struct Core;

// How long a caller waits for the notification server (program time).
inline constexpr auto NOTICE_ANSWER_LIMIT = std::chrono::seconds(15);

// The click's link: to the trip when one is given, else to the main window.
std::string notice_link(const std::optional<std::string>& trip_id);

// Shows the notification and waits up to the limit for the server; the failure
// text otherwise. Blocks its caller: never call it on the UI thread. Logs nothing;
// each caller logs a failure in its own words.
std::expected<void, std::string> show_toast(Core& core, std::string body, std::optional<std::string> trip_id);

}  // namespace brelvano
