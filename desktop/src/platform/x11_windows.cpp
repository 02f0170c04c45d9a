#include "platform/x11_windows.hpp"

#include <algorithm>
#include <deque>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "platform/x11_hooks.hpp"
#include "platform/x11_properties.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool has_wm_state(Display* display, Window window) {
  return !x11::longs(display, window, x11::atom(display, "WM_STATE"), AnyPropertyType).empty();
}

std::vector<Window> children_of(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> found;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return found;
  if (children) {
    found.assign(children, children + count);
    XFree(children);
  }
  return found;
}

// The client window below a top-level window: the first one, breadth first, that
// carries WM_STATE.
Window client_below(Display* display, Window top) {
  std::deque<Window> queue{top};
  while (!queue.empty()) {
    Window window = queue.front();
    queue.pop_front();
    if (has_wm_state(display, window)) return window;
    for (Window child : children_of(display, window)) queue.push_back(child);
  }
  return 0;
}

}  // namespace

std::expected<std::shared_ptr<X11Windows>, std::string> X11Windows::open(PingTimings pings) {
  Display* display = x11::open_display();
  if (!display) return std::unexpected(std::string("no X display"));
  return std::shared_ptr<X11Windows>(new X11Windows(display, pings));
}

X11Windows::X11Windows(Display* display, PingTimings pings) : display_(display), pings_(pings) {}

X11Windows::~X11Windows() { x11::close_display(display_); }

ForeignWindow X11Windows::foreground() {
  std::lock_guard lock(mutex_);
  return x11::first_long(display_, DefaultRootWindow(display_), x11::atom(display_, "_NET_ACTIVE_WINDOW"), XA_WINDOW)
      .value_or(0);
}

std::u16string X11Windows::class_name(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  return utf8_to_utf16(x11::window_class(display_, window));
}

std::u16string X11Windows::title(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  return utf8_to_utf16(x11::window_title(display_, window));
}

std::optional<ScreenRect> X11Windows::window_rect(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  return x11::window_rect(display_, window);
}

FrameExtents X11Windows::frame_extents(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  return x11::frame_extents(display_, window);
}

bool X11Windows::bring_to_front(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  Window root = DefaultRootWindow(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x11::atom(display_, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // asked for by a tool of the user's, not the window's own program
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
  return sent != 0;
}

ForeignWindow X11Windows::window_at(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  Window root = DefaultRootWindow(display_);
  int x = 0, y = 0;
  Window top = 0;
  if (!XTranslateCoordinates(display_, root, root, point.x, point.y, &x, &y, &top) || top == 0) return 0;
  // Down along the point first: that finds the client under it in nested frames.
  Window current = top;
  while (current != 0) {
    if (has_wm_state(display_, current)) return current;
    Window child = 0;
    if (!XTranslateCoordinates(display_, root, current, point.x, point.y, &x, &y, &child)) break;
    current = child;
  }
  // The point lies on the frame (a title bar): the frame's client.
  Window client = client_below(display_, top);
  return client != 0 ? client : top;
}

std::optional<ScreenPoint> X11Windows::pointer() {
  std::lock_guard lock(mutex_);
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
  return ScreenPoint{x, y};
}

bool X11Windows::move_pointer(ScreenPoint point) {
  {
    std::lock_guard lock(mutex_);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, point.x, point.y);
    XSync(display_, False);
  }
  // A point off the screen is clamped by the server: the pointer is not where a click
  // was meant to land.
  return pointer() == point;
}

int X11Windows::double_click() {
  std::lock_guard lock(mutex_);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) return 0;
  int sent = 0;
  for (Bool press : {True, False, True, False}) sent += XTestFakeButtonEvent(display_, Button1, press, CurrentTime) != 0;
  XSync(display_, False);
  return sent;
}

std::expected<std::unique_ptr<WindowHooks>, std::string> X11Windows::start_hooks(WindowHookCallbacks callbacks) {
  return start_x11_hooks(std::move(callbacks));
}

std::vector<ForeignWindow> X11Windows::stacking() {
  std::lock_guard lock(mutex_);
  auto bottom_up = x11::longs(display_, DefaultRootWindow(display_),
                              x11::atom(display_, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  return {bottom_up.rbegin(), bottom_up.rend()};
}

bool X11Windows::is_hung(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  if (window == 0 || window > 0xffffffffu) return false;
  take_ping_events();
  if (!ping_state_says_hung(window)) return false;
  // Not before everything the server has sent so far is in: the answer, or the
  // window's destruction, may be on its way.
  XSync(display_, False);
  take_ping_events();
  return ping_state_says_hung(window);
}

bool X11Windows::ping_state_says_hung(ForeignWindow window) {
  return pings_.is_hung(
      window, SteadyClock::now(), [&] { return speaks_ping(window); },
      [&](std::uint32_t serial) { send_ping(window, serial); });
}

bool X11Windows::speaks_ping(ForeignWindow window) {
  Window root = DefaultRootWindow(display_);
  if (window == root) return false;  // the root's events are selected for the answers
  // Listened to before its protocols are read, so that a window read here is heard of
  // when it is destroyed (its destruction goes to the window manager's frame around
  // it, not to the root).
  XSelectInput(display_, window, StructureNotifyMask);
  Atom* protocols = nullptr;
  int count = 0;
  bool speaks = false;
  if (XGetWMProtocols(display_, window, &protocols, &count)) {
    Atom wanted = x11::atom(display_, "_NET_WM_PING");
    speaks = std::find(protocols, protocols + count, wanted) != protocols + count;
    XFree(protocols);
  }
  if (speaks && !listening_) {
    // Ping answers go to the root window, for the window manager; this connection
    // listens there too, from its first ping on (until then no event piles up).
    XSelectInput(display_, root, SubstructureNotifyMask);
    listening_ = true;
  }
  return speaks;
}

void X11Windows::send_ping(ForeignWindow window, std::uint32_t serial) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x11::atom(display_, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(x11::atom(display_, "_NET_WM_PING"));
  event.xclient.data.l[1] = static_cast<long>(serial);  // the answer carries it back
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void X11Windows::take_ping_events() {
  Atom protocols = x11::atom(display_, "WM_PROTOCOLS");
  Atom ping_atom = x11::atom(display_, "_NET_WM_PING");
  while (XPending(display_) > 0) {
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type == DestroyNotify) {
      pings_.destroyed(event.xdestroywindow.window);
    } else if (event.type == ClientMessage && event.xclient.message_type == protocols &&
               static_cast<Atom>(event.xclient.data.l[0]) == ping_atom) {
      pings_.answered(static_cast<ForeignWindow>(event.xclient.data.l[2]),
                      static_cast<std::uint32_t>(event.xclient.data.l[1]), SteadyClock::now());
    }
  }
}

bool X11Windows::has_modal_transient(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  Window root = DefaultRootWindow(display_);
  Atom state = x11::atom(display_, "_NET_WM_STATE");
  Atom modal = x11::atom(display_, "_NET_WM_STATE_MODAL");
  for (unsigned long client : x11::longs(display_, root, x11::atom(display_, "_NET_CLIENT_LIST"), XA_WINDOW)) {
    Window owner = 0;
    if (!XGetTransientForHint(display_, client, &owner) || owner != window) continue;
    auto states = x11::longs(display_, client, state, XA_ATOM);
    if (std::find(states.begin(), states.end(), modal) != states.end()) return true;
  }
  return false;
}

std::uint64_t X11Windows::cardinal_property(ForeignWindow window, std::string_view name) {
  std::lock_guard lock(mutex_);
  Atom property = XInternAtom(display_, std::string(name).c_str(), True);
  if (property == None) return 0;
  return x11::first_long(display_, window, property, AnyPropertyType).value_or(0);
}

std::shared_ptr<ForeignWindows> open_desktop_windows() {
  auto windows = X11Windows::open();
  if (!windows) return nullptr;
  return std::move(*windows);
}

}  // namespace brelvano
