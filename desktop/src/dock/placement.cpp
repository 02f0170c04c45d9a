/*
 * Works out the dock's size and its place on the screen, and puts its window there on the UI
 * thread. place_dock copies what the UI thread needs out of the dock state under its lock, then
 * queues show_dock_window through a weak reference, so the work is skipped once the Core is gone.
 * show_dock_window builds the window when there is none and maps the reading's slot onto the
 * booking window's current rectangle. It widens that by the window manager's frame and records the
 * result in the dock geometry. When the booking window is a different one, the hooks are told to
 * watch it.
 */
#include "dock/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core.hpp"
#include "dock/dock_view.hpp"
#include "support/log.hpp"

namespace brelvano {
namespace {

constexpr std::string_view PLACEMENT_LABEL = "dock";

spdlog::logger& placement_log() { return log::to("dock"); }

// Rounded half away from zero and kept within 32 bits.
std::int32_t whole(double value) {
  // NaN gives 0, and the clamp comes before the cast so the cast cannot overflow: 3e9 becomes
  // 2147483647, and -2.5 rounds to -3.
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  return static_cast<std::int32_t>(std::clamp(rounded, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

std::int32_t offset_from(std::int32_t origin, std::int64_t offset) {
  // The sum is taken in 64 bits and saturates, so an origin of 2147483600 plus an offset of 100
  // gives 2147483647 instead of wrapping.
  return static_cast<std::int32_t>(std::clamp(std::int64_t{origin} + offset,
                                              std::int64_t{std::numeric_limits<std::int32_t>::min()},
                                              std::int64_t{std::numeric_limits<std::int32_t>::max()}));
}

WindowSpec dock_window_spec() {
  // The window starts hidden, without a frame, outside the taskbar and without taking focus; its
  // real size and place come from show_dock_window.
  WindowSpec spec;
  spec.label = std::string(PLACEMENT_LABEL);
  spec.page = "dock.html";
  spec.title = "Brelvano";
  spec.width = 160;
  spec.height = 30;
  spec.visible = false;
  spec.background = 0xffffffff;
  spec.decorated = false;
  spec.resizable = false;
  spec.focus_on_map = false;
  spec.in_taskbar = false;
  return spec;
}

// The UI thread's own connection to the desktop, opened at the first placement.
ForeignWindows* ui_windows(Core& core) {
  // It is opened once and kept in the Core; without a foreign_windows factory it stays null and
  // show_dock_window stops before placing.
  if (!core.dock_ui_windows && core.foreign_windows) core.dock_ui_windows = core.foreign_windows();
  return core.dock_ui_windows.get();
}

}  // namespace

double dock_height(const DockState& dock, std::size_t trip_files) {
  if (dock.result) {
    // The address form is added only when the trip reports has_email as false, not when the trip
    // is absent.
    bool asks_address = dock.result->trip && dock.result->trip->has_email == false;
    return DOCK_RESULT + (asks_address ? DOCK_ADDRESS_FORM : 0);
  }
  double list = 0;
  if (dock.fitted_height) {
    list = *dock.fitted_height;
  } else {
    // Without a fitted height the list is estimated: 2 trip files and 3 documents give 68 + 5 × 56
    // = 348. With no documents, one row is still counted.
    std::size_t documents = dock.reading ? dock.reading->documents.size() : 0;
    list = (trip_files > 0 ? DOCK_HEADINGS : 0) + double(trip_files + std::max<std::size_t>(documents, 1)) * DOCK_ROW;
  }
  bool stopped = dock.phase == DockPhase::failed && dock.message;
  // The list is capped at 392, so 348 gives 348 + 64 + 68 = 480. The stop message counts only for
  // a failure that has a message.
  return std::min(list, DOCK_LIST_MAX) + (stopped ? DOCK_STOP_MESSAGE : 0) + DOCK_HEAD + DOCK_FOOT;
}

ScreenRect map_to_screen(const Rect& bounds, const ScreenRect& window_rect, const Rect& r) {
  // Bridge units are scaled to screen pixels; an empty bound uses 1. Bounds 800 wide on a
  // 1600-pixel window give sx = 2, so r.x = 100 with bounds.x = 0 lands at left + 200.
  double sx = bounds.width > 0 ? double(window_rect.right - window_rect.left) / bounds.width : 1;
  double sy = bounds.height > 0 ? double(window_rect.bottom - window_rect.top) / bounds.height : 1;
  auto dx = [&](double units) { return offset_from(window_rect.left, whole(units * sx)); };
  auto dy = [&](double units) { return offset_from(window_rect.top, whole(units * sy)); };
  double x = double(r.x) - bounds.x, y = double(r.y) - bounds.y;
  return ScreenRect{dx(x), dy(y), dx(x + r.width), dy(y + r.height)};
}

ScreenRect keep_within(const ScreenRect& rect, const ScreenRect& area) {
  // The rect first moves back by its overflow past the high edge. If that pushes its low edge out,
  // the low edge meets the area's instead. In area 0..1000, the span 900..1300 moves by -300; the
  // span 100..1300 moves by only -100, to 0..1200.
  auto shift = [](std::int64_t low, std::int64_t high, std::int64_t area_low, std::int64_t area_high) {
    std::int64_t by = high > area_high ? area_high - high : 0;
    return low + by < area_low ? area_low - low : by;
  };
  std::int64_t dx = shift(rect.left, rect.right, area.left, area.right);
  std::int64_t dy = shift(rect.top, rect.bottom, area.top, area.bottom);
  return ScreenRect{offset_from(rect.left, dx), offset_from(rect.top, dy), offset_from(rect.right, dx),
                    offset_from(rect.bottom, dy)};
}

void place_dock(Core& core) {
  // The trip's lock is released before the dock's is taken, so the two are not held together.
  std::size_t files = core.booking.with([](Booking& booking) { return booking.files.size(); });
  auto placement = core.dock->with([&](DockState& dock) -> std::optional<DockPlacement> {
    if (!dock.reading) return std::nullopt;
    const DocumentsReading& r = *dock.reading;
    return DockPlacement{r.slot, r.area, r.window, r.frame, dock_height(dock, files), dock.open};
  });
  if (!placement) return;
  std::weak_ptr<Core> weak = core.weak_from_this();
  // The placement is copied into the task, which runs later on the UI thread.
  auto queued = core.app->run_on_main_thread([weak, placement = *placement] {
    if (auto strong = weak.lock()) show_dock_window(*strong, placement);
  });
  (void)queued;  // once the UI loop has ended there is no dock to place
}

void show_dock_window(Core& core, const DockPlacement& placement) {
  AppHandle& app = *core.app;
  if (!app.window_exists(PLACEMENT_LABEL)) {
    auto built = app.create_window(dock_window_spec());
    if (!built) {
      placement_log().error("dock: window not built ({})", built.error());
      return;
    }
  }
  // An unknown scale counts as 1; at 1.5, a width of 400 becomes 600 pixels.
  double scale = app.scale_factor(PLACEMENT_LABEL).value_or(1);
  std::int32_t width = whole(DOCK_WIDTH * scale);
  std::int32_t height = whole(placement.height * scale);

  ForeignWindows* windows = ui_windows(core);
  // Without a slot, the window is built but neither placed nor owned.
  if (!placement.slot || !windows) return;
  auto frame = static_cast<ForeignWindow>(placement.frame);
  auto booking_rect = windows->window_rect(frame);
  if (!booking_rect) return;
  auto dock_window = app.native_window(PLACEMENT_LABEL);
  if (!dock_window) return;

  ScreenRect target = map_to_screen(placement.window, *booking_rect, *placement.slot);
  if (placement.open) {
    // Open, the list keeps the slot's bottom-right corner and grows up and to the left by its
    // scaled size.
    target.left = offset_from(target.right, -width);
    target.top = offset_from(target.bottom, -height);
    // Grown from a slot near the screen's edge (the booking window partly off the screen),
    // the list would leave it: it stays on the work area of the slot's monitor. The closed
    // button stays at its slot, wherever that is.
    if (auto area = app.work_area(ScreenPoint{target.right - 1, target.bottom - 1})) target = keep_within(target, *area);
  }
  app.set_owner(PLACEMENT_LABEL, frame);
  // The window manager's frame (a border, even undecorated) goes around the dock's
  // own area, which must land on the target.
  FrameExtents extents = windows->frame_extents(*dock_window);
  ScreenRect outer{target.left - extents.left, target.top - extents.top, target.right + extents.right,
                   target.bottom + extents.bottom};
  // The position is the frame's outer corner, while the size is the dock's own area.
  app.place_window(PLACEMENT_LABEL, WindowPlacement{outer.left, outer.top, target.width(), target.height()});

  bool new_window = core.dock_geometry->with([&](DockGeometry& geometry) {
    // The whole geometry is replaced. The hooks are asked to watch only when the booking window
    // differs from the one recorded, and only when hooks exist.
    bool changed = geometry.myjack_window != frame;
    geometry = DockGeometry{frame,
                            *booking_rect,
                            *dock_window,
                            target,
                            outer,
                            map_to_screen(placement.window, *booking_rect, placement.area),
                            placement.open ? DockDisplay::list_open : DockDisplay::shown};
    return changed;
  });
  if (new_window) core.dock_hooks.with([&](auto& hooks) {
      if (hooks) hooks->watch(frame);
    });
}

void move_dock_window(Core& core, std::int32_t x, std::int32_t y) {
  std::weak_ptr<Core> weak = core.weak_from_this();
  // The window keeps its size; the move is dropped once the Core is gone.
  auto queued = core.app->run_on_main_thread([weak, x, y] {
    if (auto strong = weak.lock()) strong->app->move_window(PLACEMENT_LABEL, x, y);
  });
  (void)queued;
}

void dock_booking_changed(Core& core, bool any_refused) {
  bool shown = core.dock->with([&](DockState& dock) {
    if (!dock.reading) return false;
    dock.fitted_height.reset();  // sized from its contents again
    // Only a failure that came from a refusal is cleared, and only once no file is refused any
    // more; other failures stay.
    if (!any_refused && dock.phase == DockPhase::failed && dock.failed_on_refusal) {
      dock.phase = DockPhase::idle;
      dock.message.reset();
      dock.failed_on_refusal = false;
    }
    return true;
  });
  if (!shown) return;
  // The dock is placed with its new height before the changed state is published.
  place_dock(core);
  publish_dock(core);
}

}  // namespace brelvano
