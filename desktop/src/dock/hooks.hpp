// Between the dock task's rounds the hooks keep the dock with the booking window and
// react to the user at once: the dock follows a move of the window, hides and wakes
// the task when the window changes size or goes away or another program comes to the
// front, and a click outside the open list closes it. The callbacks run on the hook
// thread; they reach the Core through a weak reference and do nothing once it is gone.
#pragma once

#include <memory>
#include <optional>

#include "platform/foreign_windows.hpp"

namespace brelvano {

struct Core;

// The callbacks for the hook thread, bound to the Core.
WindowHookCallbacks dock_hook_callbacks(const std::shared_ptr<Core>& core);

void on_foreground_changed(Core& core, ForeignWindow window);
// The booking window the dock sits on moved or changed; none: it cannot be read.
void on_booking_window_changed(Core& core, ForeignWindow window, const std::optional<ScreenRect>& rect);
void on_button_pressed(Core& core, MouseButton button, ScreenPoint point);

// Hides the dock window (later, on the UI thread) and marks it hidden.
void hide_dock(Core& core);
// Hides the dock and has the task read again soon.
void wake_dock(Core& core);
// Closes the open list (and a shown result with it): the command dock_close.
void close_dock_list(Core& core);

}  // namespace brelvano
