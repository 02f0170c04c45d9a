// Where the dock goes and how large it is: closed, it covers the free place among the
// booking program's buttons that the reading found (the slot); open, it is a list
// 400 logical pixels wide that grows up and to the left from the slot's bottom-right
// corner. Its height is the dock page's own arithmetic (its fixed heights).
#pragma once

#include <cstdint>
#include <optional>

#include "dock/dock_state.hpp"

namespace brelvano {

// The dock page's fixed heights, in logical pixels.
inline constexpr double DOCK_WIDTH = 400;
inline constexpr double DOCK_HEAD = 64;
inline constexpr double DOCK_FOOT = 68;
inline constexpr double DOCK_HEADINGS = 68;  // the two section headings shown with kept files
inline constexpr double DOCK_ROW = 56;
inline constexpr double DOCK_LIST_MAX = 392;
inline constexpr double DOCK_STOP_MESSAGE = 92;
inline constexpr double DOCK_RESULT = 236;
inline constexpr double DOCK_ADDRESS_FORM = 92;

// What the UI thread needs to place the dock, copied when the placement was asked for.
struct DockPlacement {
  std::optional<Rect> slot;
  Rect area;
  Rect window;              // the booking window's bounds as the bridge reported them
  std::int64_t frame = 0;   // the booking window
  double height = 0;        // logical pixels
  bool open = false;
};

// The open dock's height in logical pixels for the dock's state and the number of
// files of the trip being put together.
double dock_height(const DockState& dock, std::size_t trip_files);

// A rectangle in the bridge's coordinates of the booking window on the screen, where
// that window lies at `window_rect` while the bridge reports it at `bounds`.
ScreenRect map_to_screen(const Rect& bounds, const ScreenRect& window_rect, const Rect& r);

// The rectangle moved as little as it takes to lie inside the area; where it is larger,
// its top-left corner goes to the area's, which keeps the open list's head in reach.
ScreenRect keep_within(const ScreenRect& rect, const ScreenRect& area);

// UI thread: builds the dock window when there is none, places and shows it without
// taking the focus, and records the placement in the Core's dock geometry.
void show_dock_window(Core& core, const DockPlacement& placement);

// The dock window's frame moved to (x, y), keeping its size; on the UI thread, later.
void move_dock_window(Core& core, std::int32_t x, std::int32_t y);

}  // namespace brelvano
