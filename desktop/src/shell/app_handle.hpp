// What the core needs of the window shell: events to the pages and closures run on
// the UI thread. The GTK shell implements it; tests use a recording fake.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace brelvano {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with a JSON payload to every page.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // Sends an event to the page of one window ("main", "dock").
  virtual void emit_to(std::string_view window, std::string_view event, std::string payload) = 0;
  // Runs the closure on the UI thread; fails once the UI loop has ended.
  virtual std::expected<void, std::string> run_on_main_thread(std::function<void()> closure) = 0;
};

}  // namespace brelvano
