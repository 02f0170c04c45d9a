/*
 * Reacts to the desktop hook events for the dock. dock_hook_callbacks wraps each handler so that
 * it holds only a weak pointer to Core and does nothing once Core is gone. Handlers work on a copy
 * of DockGeometry. A foreground change hides the dock or wakes the task; a move of the booking
 * window shifts the dock's rects and moves its window; a resize, or a click into the booking
 * window, hides the dock and wakes the task; and a click outside an open list closes it. hide_dock
 * is also used by the dock task.
 */
#include "dock/hooks.hpp"

#include "app/core.hpp"
#include "app/lists.hpp"
#include "dock/placement.hpp"
#include "dock/dock_task.hpp"

namespace brelvano {
namespace {

constexpr std::string_view DOCK_LABEL = "dock";

ScreenRect shifted(ScreenRect rect, std::int32_t dx, std::int32_t dy) {
  return ScreenRect{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

template <class F>
auto with_core(const std::weak_ptr<Core>& weak, F f) {
  // The Core is locked anew for each event, and an event after Core is gone is dropped.
  return [weak, f](auto... args) {
    if (auto core = weak.lock()) f(*core, args...);
  };
}

}  // namespace

WindowHookCallbacks dock_hook_callbacks(const std::shared_ptr<Core>& core) {
  std::weak_ptr<Core> weak = core;
  return WindowHookCallbacks{
      .foreground_changed = with_core(weak, on_foreground_changed),
      .watched_changed = with_core(weak, on_booking_window_changed),
      .button_pressed = with_core(weak, on_button_pressed),
  };
}

void on_foreground_changed(Core& core, ForeignWindow window) {
  DockGeometry geometry = core.dock_geometry->copy();
  // While hidden, any change of the window in front wakes the task, so it can look for the booking
  // window.
  if (geometry.display == DockDisplay::hidden) {
    core.dock_wake.raise();
    return;
  }
  // Switching between the booking window and the dock keeps the dock shown. Any other window hides
  // it, unless a hand-over runs.
  if (window == geometry.myjack_window || window == geometry.dock_window) return;
  if (!core.hand_over_running.copy()) hide_dock(core);
}

void on_booking_window_changed(Core& core, ForeignWindow window, const std::optional<ScreenRect>& rect) {
  DockGeometry geometry = core.dock_geometry->copy();
  if (geometry.display == DockDisplay::hidden || window != geometry.myjack_window) return;
  const ScreenRect& old = geometry.myjack_rect;
  // A lost rect or a new size no longer fits the dock, so it hides and waits to be placed again by
  // a round.
  if (!rect || rect->width() != old.width() || rect->height() != old.height()) {
    wake_dock(core);
    return;
  }
  if (rect->left == old.left && rect->top == old.top) return;
  // A pure move shifts every rect by the same amount: from left 100, top 50 to left 130, top 40
  // gives dx 30, dy -10.
  std::int32_t dx = rect->left - old.left, dy = rect->top - old.top;
  ScreenRect frame = core.dock_geometry->with([&](DockGeometry& g) {
    g.myjack_rect = *rect;
    g.dock_rect = shifted(g.dock_rect, dx, dy);
    g.frame_rect = shifted(g.frame_rect, dx, dy);
    g.area_rect = shifted(g.area_rect, dx, dy);
    return g.frame_rect;
  });
  move_dock_window(core, frame.left, frame.top);
}

void on_button_pressed(Core& core, MouseButton button, ScreenPoint point) {
  // Only left and right clicks count, and none count while a hand-over runs.
  if (button != MouseButton::left && button != MouseButton::right) return;
  if (core.hand_over_running.copy()) return;
  DockGeometry geometry = core.dock_geometry->copy();
  if (geometry.display == DockDisplay::hidden) return;
  bool in_dock = geometry.dock_rect.contains(point.x, point.y);
  // With the list open, a click outside the dock closes the list, and a click inside is left to
  // the dock.
  if (geometry.display == DockDisplay::list_open) {
    if (!in_dock) close_dock_list(core);
    return;
  }
  // A click into the booking window may show another order.
  if (geometry.myjack_rect.contains(point.x, point.y) && !geometry.area_rect.contains(point.x, point.y) && !in_dock)
    wake_dock(core);
}

void hide_dock(Core& core) {
  // The flag flips under the lock, so only the first caller queues the hide. The window is hidden
  // later on the main thread, through a weak pointer in case Core is gone by then.
  bool was_shown = core.dock_geometry->with([](DockGeometry& geometry) {
    if (geometry.display == DockDisplay::hidden) return false;
    geometry.display = DockDisplay::hidden;
    return true;
  });
  if (!was_shown) return;
  std::weak_ptr<Core> weak = core.weak_from_this();
  auto queued = core.app->run_on_main_thread([weak] {
    if (auto strong = weak.lock()) strong->app->hide_window(DOCK_LABEL);
  });
  (void)queued;
}

void wake_dock(Core& core) {
  // Hiding first means the dock shows again only after a round has placed it.
  hide_dock(core);
  core.dock_wake.raise();
}

void close_dock_list(Core& core) {
  std::optional<std::string> trip_id;
  bool was_open = core.dock->with([&](DockState& dock) {
    if (!dock.open) return false;
    // The trip id is read before reset_dock_choice clears the result, and the trip is marked seen
    // after the lock is released.
    if (dock.result && dock.result->trip) trip_id = dock.result->trip->id;
    reset_dock_choice(dock);
    return true;
  });
  if (!was_open) return;
  if (trip_id) mark_trips_seen(core, {*trip_id});
  place_dock(core);
  publish_dock(core);
  core.dock_wake.raise();
}

}  // namespace brelvano
