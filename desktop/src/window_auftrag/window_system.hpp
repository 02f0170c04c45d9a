// The window functions the order-window reader asks about the booking program's
// windows. Handles are the values the bridge knows the windows by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "window_auftrag/bridge_api.hpp"

namespace brelvano {

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Every top-level window, front to back.
  virtual std::vector<WindowHandle> top_windows() = 0;
  virtual std::u16string class_name(WindowHandle window) = 0;
  virtual std::u16string title(WindowHandle window) = 0;
  // Whether the window's program has stopped taking its messages. The reader also
  // asks it about a vmID taken as a handle.
  virtual bool is_hung(WindowHandle window) = 0;
  // A disabled window takes no input: a modal dialog of its program is open.
  virtual bool is_disabled(WindowHandle window) = 0;
  // The value of a property the window carries; 0 when it has none.
  virtual std::uint64_t property(WindowHandle window, std::string_view name) = 0;
  // The window in front; 0 when none.
  virtual WindowHandle foreground() = 0;
};

class X11Windows;

// The desktop's windows on a connection of the calling thread's own (the reader
// thread makes it); without a display it lists none.
std::shared_ptr<WindowSystem> desktop_window_system();
// The same over a given connection (tests tune its ping limit).
std::shared_ptr<WindowSystem> x11_window_system(std::shared_ptr<X11Windows> x11);

}  // namespace brelvano
