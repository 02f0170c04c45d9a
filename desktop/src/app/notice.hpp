// Desktop notifications.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace brelvano {

class AppHandle;

// Shows a notification with the product name as its title; a click opens the trip,
// or the main window without one. Waits at most 15 s for the desktop's answer.
std::expected<void, std::string> show_toast(AppHandle& app, std::string body, std::optional<std::string> trip_id);

}  // namespace brelvano
