// What the X11 code of the program shares: opening a connection whose errors are
// expected (the windows it asks about may vanish at any moment) and reading the
// properties of windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <X11/Xlib.h>

#include "platform/foreign_windows.hpp"

namespace brelvano::x11 {

// Opens a connection to DISPLAY; its protocol errors are dropped instead of ending
// the process. Closed with close_display.
Display* open_display();
void close_display(Display* display);

Atom atom(Display* display, const char* name);

// The 32-bit items of a property of the given type (AnyPropertyType: any); empty
// when the window or the property is missing.
std::vector<unsigned long> longs(Display* display, Window window, Atom property, Atom type);
std::optional<unsigned long> first_long(Display* display, Window window, Atom property, Atom type);

// A window's name: _NET_WM_NAME, else WM_NAME (Latin-1 or UTF-8), as UTF-8.
std::string window_title(Display* display, Window window);
// The class part of WM_CLASS.
std::string window_class(Display* display, Window window);

FrameExtents frame_extents(Display* display, Window window);
// The window's area on screen widened by its frame; none unless it is viewable.
std::optional<ScreenRect> window_rect(Display* display, Window window);

// The ancestor of the window just below the root (the window manager's frame, or the
// window itself when it has none); 0 when the window is gone.
Window top_level(Display* display, Window window);

}  // namespace brelvano::x11
