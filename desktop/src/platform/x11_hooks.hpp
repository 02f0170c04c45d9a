// The window hooks on X11: one thread ("dock hooks") with one poll loop over its own
// two connections and an eventfd. It hears the root window's _NET_ACTIVE_WINDOW
// change, the structure events of the watched window and of its frame, and every
// mouse button press through the RECORD extension.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/foreign_windows.hpp"

namespace brelvano {

// The window manager clears _NET_ACTIVE_WINDOW for a moment while the focus moves
// between two windows; cleared for this long, no window is in front (the bare desktop).
inline constexpr std::chrono::milliseconds NO_ACTIVE_WINDOW_GRACE{100};

// Without RECORD the hooks report no button presses, and say so.
std::expected<std::unique_ptr<WindowHooks>, std::string> start_x11_hooks(
    WindowHookCallbacks callbacks, std::chrono::milliseconds no_window_grace = NO_ACTIVE_WINDOW_GRACE);

}  // namespace brelvano
