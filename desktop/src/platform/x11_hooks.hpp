// The window hooks on X11: one thread ("dock hooks") with one poll loop over its own
// two connections and an eventfd. It hears the root window's _NET_ACTIVE_WINDOW
// change, the structure events of the watched window and of its frame, and every
// mouse button press through the RECORD extension.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/foreign_windows.hpp"

namespace brelvano {

// Without RECORD the thread logs one warning and reports no button presses.
std::expected<std::unique_ptr<WindowHooks>, std::string> start_x11_hooks(WindowHookCallbacks callbacks);

}  // namespace brelvano
