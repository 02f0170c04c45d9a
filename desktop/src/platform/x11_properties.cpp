#include "platform/x11_properties.hpp"

#include <mutex>
#include <set>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "support/text.hpp"

namespace brelvano::x11 {
namespace {

// Xlib has one error handler per process. Errors on the connections opened here are
// expected and dropped; every other connection's go to the handler that was there
// before (GDK's, which also drops errors of connections it did not open).
struct ErrorRouting {
  std::mutex mutex;
  std::set<Display*> ours;
  XErrorHandler previous = nullptr;
};

ErrorRouting& routing() {
  static ErrorRouting instance;
  return instance;
}

int on_error(Display* display, XErrorEvent* error) {
  ErrorRouting& r = routing();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(r.mutex);
    if (r.ours.contains(display)) return 0;
    previous = r.previous;
  }
  return previous ? previous(display, error) : 0;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The bytes of an 8-bit property and its type.
std::optional<std::pair<std::string, Atom>> bytes(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<std::pair<std::string, Atom>> result;
  if (data && format == 8) result.emplace(std::string(reinterpret_cast<char*>(data), count), type);
  if (data) XFree(data);
  return result;
}

}  // namespace

Display* open_display() {
  ErrorRouting& r = routing();
  {
    std::lock_guard lock(r.mutex);
    static bool installed = false;
    if (!installed) {
      r.previous = XSetErrorHandler(on_error);
      installed = true;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  std::lock_guard lock(r.mutex);
  r.ours.insert(display);
  return display;
}

void close_display(Display* display) {
  if (!display) return;
  XCloseDisplay(display);
  ErrorRouting& r = routing();
  std::lock_guard lock(r.mutex);
  r.ours.erase(display);
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::vector<unsigned long> longs(Display* display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (window == 0 || XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual, &format, &count,
                                        &after, &data) != Success)
    return items;
  // Xlib hands 32-bit items out as longs.
  if (data && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

std::optional<unsigned long> first_long(Display* display, Window window, Atom property, Atom type) {
  auto items = longs(display, window, property, type);
  if (items.empty()) return std::nullopt;
  return items.front();
}

std::string window_title(Display* display, Window window) {
  if (window == 0) return {};
  if (auto name = bytes(display, window, atom(display, "_NET_WM_NAME")); name && !name->first.empty())
    return lossy_utf8(name->first);
  auto name = bytes(display, window, XA_WM_NAME);
  if (!name) return {};
  if (name->second == atom(display, "UTF8_STRING")) return lossy_utf8(name->first);
  return latin1_to_utf8(name->first);
}

std::string window_class(Display* display, Window window) {
  if (window == 0) return {};
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return {};
  std::string name = hint.res_class ? lossy_utf8(hint.res_class) : std::string();
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

FrameExtents frame_extents(Display* display, Window window) {
  auto items = longs(display, window, atom(display, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
  if (items.size() < 4) return {};
  auto at = [&](std::size_t i) { return static_cast<std::int32_t>(items[i]); };
  return FrameExtents{at(0), at(1), at(2), at(3)};
}

std::optional<ScreenRect> window_rect(Display* display, Window window) {
  if (window == 0) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
  FrameExtents frame = frame_extents(display, window);
  return ScreenRect{x - frame.left, y - frame.top, x + attributes.width + frame.right,
                    y + attributes.height + frame.bottom};
}

Window top_level(Display* display, Window window) {
  Window current = window;
  while (current != 0) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, current, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return 0;
}

}  // namespace brelvano::x11
