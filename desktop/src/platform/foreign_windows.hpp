// The windows of other programs, as the dock needs them: which one is in front, what
// it is called, where it lies on screen, bringing one to the front, hooks that report
// foreground changes, changes of one watched window and mouse button presses anywhere
// on the desktop, and the pointer with a double-click as the user's own input. The
// X11 implementation is x11_windows; tests use a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brelvano {

// A top-level window as the desktop knows it (on X11 the client window's id).
using ForeignWindow = std::uint64_t;

// Screen pixels (physical); a point is inside when left <= x < right and top <= y < bottom.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool contains(std::int32_t x, std::int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// What the window manager's frame adds around a window's own area.
struct FrameExtents {
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

enum class MouseButton : std::uint8_t { left, middle, right, other };

// What the hooks report, on the hook thread, one at a time. Windows of this process
// never show up as foreground changes; 0 does once no window has been in front for a
// moment (the focus on the bare desktop).
struct WindowHookCallbacks {
  std::function<void(ForeignWindow)> foreground_changed;
  // The watched window moved, changed its size, was hidden or went away: its
  // rectangle now, none when it cannot be read.
  std::function<void(ForeignWindow, std::optional<ScreenRect>)> watched_changed;
  std::function<void(MouseButton, ScreenPoint)> button_pressed;
};

// The running hook thread; dropping it ends the thread.
class WindowHooks {
 public:
  virtual ~WindowHooks() = default;
  // Follows this window from now on (0: none).
  virtual void watch(ForeignWindow window) = 0;
  // Why mouse button presses are not reported; none when they are.
  virtual std::optional<std::string> no_button_presses() const = 0;
};

// One connection to the desktop; callers on different threads use their own.
class ForeignWindows {
 public:
  virtual ~ForeignWindows() = default;

  // The active window; 0 when none.
  virtual ForeignWindow foreground() = 0;
  virtual std::u16string class_name(ForeignWindow window) = 0;
  virtual std::u16string title(ForeignWindow window) = 0;
  // The window's rectangle with its frame; none when it is gone or not shown (a
  // minimised window is not shown).
  virtual std::optional<ScreenRect> window_rect(ForeignWindow window) = 0;
  virtual FrameExtents frame_extents(ForeignWindow window) = 0;
  // Asks the window manager to activate the window; false when the request failed.
  virtual bool bring_to_front(ForeignWindow window) = 0;
  // The top-level window shown at the point; 0 when none.
  virtual ForeignWindow window_at(ScreenPoint point) = 0;
  // Where the pointer is on screen; none when it cannot be read.
  virtual std::optional<ScreenPoint> pointer() = 0;
  // Moves the pointer; false when it was not moved.
  virtual bool move_pointer(ScreenPoint point) = 0;
  // Presses and releases the left button twice where the pointer is, as the user's
  // own input; the number of the four button events that went out.
  virtual int double_click() = 0;
  // Starts the hook thread; a hook that cannot be had is left out (see WindowHooks).
  virtual std::expected<std::unique_ptr<WindowHooks>, std::string> start_hooks(WindowHookCallbacks callbacks) = 0;
};

// Opens a connection of this thread's own to the desktop; none without a display.
using ForeignWindowsFactory = std::function<std::shared_ptr<ForeignWindows>()>;

}  // namespace brelvano
