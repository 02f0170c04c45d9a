// Desktop notifications: the notification server on the session bus
// (org.freedesktop.Notifications). A click on a notification hands its link back to
// the program.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace brelvano {

struct Notification {
  std::string title;
  std::string body;  // plain text; escaped for servers that read markup
  std::string link;  // what a click on the notification hands back
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification and waits at most `limit` for the server's answer;
  // blocks the calling thread meanwhile.
  virtual std::expected<void, std::string> show(const Notification& notification, std::chrono::milliseconds limit) = 0;
};

// Receives the link of a clicked notification, on the notifier's own thread.
using LinkHandler = std::function<void(const std::string& link)>;

// The session bus's notification server, for the application `app_name` whose
// desktop entry and icon are named `desktop_id`.
std::shared_ptr<Notifier> desktop_notifier(std::string app_name, std::string desktop_id, LinkHandler on_click);

// &, <, >, " and ' as XML entities, the ampersand first.
std::string xml_escape(std::string_view text);

}  // namespace brelvano
