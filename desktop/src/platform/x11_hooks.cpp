#include "platform/x11_hooks.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include "platform/x11_properties.hpp"

namespace brelvano {
namespace {

MouseButton button_of(unsigned detail) {
  switch (detail) {
    case Button1: return MouseButton::left;
    case Button2: return MouseButton::middle;
    case Button3: return MouseButton::right;
    default: return MouseButton::other;
  }
}

class X11Hooks final : public WindowHooks {
 public:
  X11Hooks(Display* control, Display* record, int wake, WindowHookCallbacks callbacks,
           std::chrono::milliseconds no_window_grace)
      : control_(control), record_(record), wake_(wake), callbacks_(std::move(callbacks)),
        no_window_grace_(no_window_grace) {
    recording_ = start_recording();
    thread_ = std::thread([this] { run(); });
  }

  ~X11Hooks() override {
    stopping_ = true;
    poke();
    thread_.join();
    ::close(wake_);
    x11::close_display(record_);
    x11::close_display(control_);
  }

  void watch(ForeignWindow window) override {
    {
      std::lock_guard lock(mutex_);
      wanted_ = window;
    }
    poke();
  }

  std::optional<std::string> no_button_presses() const override {
    if (recording_) return std::nullopt;
    return "the X server has no RECORD extension";
  }

 private:
  void poke() {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void run() {
    pthread_setname_np(pthread_self(), "dock hooks");
    Window root = DefaultRootWindow(control_);
    active_atom_ = x11::atom(control_, "_NET_ACTIVE_WINDOW");
    XSelectInput(control_, root, PropertyChangeMask);
    XFlush(control_);

    while (!stopping_) {
      pollfd fds[3] = {{wake_, POLLIN, 0}, {ConnectionNumber(control_), POLLIN, 0}, {-1, POLLIN, 0}};
      if (recording_) fds[2].fd = ConnectionNumber(record_);
      // Events already read into Xlib's queue do not wake poll.
      if (XPending(control_) == 0 && ::poll(fds, 3, poll_timeout_ms()) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        follow_wanted();
      }
      if (recording_) XRecordProcessReplies(record_);
      take_events();
      // The window asked for is not there (yet, or again: ids are reused).
      if (watched_ == 0) follow_wanted();
      report_no_window();
    }
    if (recording_) {
      XRecordDisableContext(control_, context_);
      XRecordFreeContext(control_, context_);
      XFlush(control_);
    }
  }

  bool start_recording() {
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) return false;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return false;
    range->device_events.first = ButtonPress;
    range->device_events.last = ButtonPress;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context_) return false;
    XSync(control_, False);
    if (!XRecordEnableContextAsync(record_, context_, on_record, reinterpret_cast<XPointer>(this))) {
      XRecordFreeContext(control_, context_);
      return false;
    }
    return true;
  }

  static void on_record(XPointer closure, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<X11Hooks*>(closure);
    if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
      const auto* event = reinterpret_cast<const xEvent*>(data->data);
      if ((event->u.u.type & 0x7f) == ButtonPress && self->callbacks_.button_pressed)
        self->callbacks_.button_pressed(button_of(event->u.u.detail),
                                        ScreenPoint{event->u.keyButtonPointer.rootX, event->u.keyButtonPointer.rootY});
    }
    XRecordFreeData(data);
  }

  // Listens to the window asked for last, and to its frame, once that window exists.
  void follow_wanted() {
    ForeignWindow wanted = 0;
    {
      std::lock_guard lock(mutex_);
      wanted = wanted_;
    }
    if (wanted == watched_) {
      select_frame();
      return;
    }
    forget_watched();
    if (wanted == 0) return;
    // Selected before it is looked for: a window found here is heard of when it goes.
    XSelectInput(control_, wanted, StructureNotifyMask);
    if (x11::top_level(control_, wanted) == 0) return;  // tried again at the next wake-up
    watched_ = static_cast<Window>(wanted);
    select_frame();
  }

  void forget_watched() {
    if (watched_ != 0) XSelectInput(control_, watched_, NoEventMask);
    if (frame_ != 0 && frame_ != watched_) XSelectInput(control_, frame_, NoEventMask);
    watched_ = 0;
    frame_ = 0;
  }

  // The window manager puts the window into a frame of its own when it maps it.
  void select_frame() {
    Window frame = watched_ != 0 ? x11::top_level(control_, watched_) : 0;
    if (frame == frame_) return;
    if (frame_ != 0 && frame_ != watched_) XSelectInput(control_, frame_, NoEventMask);
    frame_ = frame;
    if (frame_ != 0 && frame_ != watched_) XSelectInput(control_, frame_, StructureNotifyMask);
    XFlush(control_);
  }

  bool is_ours(Window window) {
    auto pid = x11::first_long(control_, window, x11::atom(control_, "_NET_WM_PID"), XA_CARDINAL);
    return pid && static_cast<pid_t>(*pid) == ::getpid();
  }

  // Everything queued, then one report per kind: a drag of the window brings many
  // configure events, and only where it ended matters.
  void take_events() {
    bool foreground = false, changed = false, gone = false;
    while (XPending(control_) > 0) {
      XEvent event{};
      XNextEvent(control_, &event);
      switch (event.type) {
        case PropertyNotify:
          if (event.xproperty.atom == active_atom_) foreground = true;
          break;
        case ReparentNotify:
          if (event.xreparent.window == watched_) {
            select_frame();
            changed = true;
          }
          break;
        case DestroyNotify:
          if (watched_ != 0 && event.xdestroywindow.window == watched_) gone = true;
          [[fallthrough]];
        case ConfigureNotify:
        case UnmapNotify:
        case MapNotify:
          if (watched_ != 0 && (event.xany.window == watched_ || event.xany.window == frame_)) changed = true;
          break;
        default: break;
      }
    }
    if (foreground) {
      // A cleared property counts only once it stays cleared (report_no_window).
      Window active = active_window();
      if (active == 0) {
        if (!no_window_due_) no_window_due_ = std::chrono::steady_clock::now() + no_window_grace_;
      } else {
        no_window_due_.reset();
        if (!is_ours(active) && callbacks_.foreground_changed) callbacks_.foreground_changed(active);
      }
    }
    if (changed && callbacks_.watched_changed) callbacks_.watched_changed(watched_, x11::window_rect(control_, watched_));
    // A new window may come with its id; it is followed once it is there.
    if (gone) forget_watched();
  }

  Window active_window() {
    return x11::first_long(control_, DefaultRootWindow(control_), active_atom_, XA_WINDOW).value_or(0);
  }

  // How long poll may sleep: until a cleared active window is due to count.
  int poll_timeout_ms() const {
    if (!no_window_due_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*no_window_due_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }

  // The active window stayed cleared for the grace: no window is in front.
  void report_no_window() {
    if (!no_window_due_ || std::chrono::steady_clock::now() < *no_window_due_) return;
    no_window_due_.reset();
    if (active_window() == 0 && callbacks_.foreground_changed) callbacks_.foreground_changed(0);
  }

  Display* control_;
  Display* record_;
  int wake_;
  WindowHookCallbacks callbacks_;
  const std::chrono::milliseconds no_window_grace_;
  bool recording_ = false;  // set before the thread starts
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  ForeignWindow wanted_ = 0;  // guarded by mutex_
  // The hook thread's own.
  Window watched_ = 0;
  Window frame_ = 0;
  Atom active_atom_ = None;
  std::optional<std::chrono::steady_clock::time_point> no_window_due_;
  XRecordContext context_ = 0;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<WindowHooks>, std::string> start_x11_hooks(WindowHookCallbacks callbacks,
                                                                          std::chrono::milliseconds no_window_grace) {
  Display* control = x11::open_display();
  if (!control) return std::unexpected(std::string("no X display"));
  Display* record = x11::open_display();
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!record || wake < 0) {
    std::string error = wake < 0 ? std::strerror(errno) : "no second X connection";
    if (wake >= 0) ::close(wake);
    x11::close_display(record);
    x11::close_display(control);
    return std::unexpected(error);
  }
  try {
    return std::make_unique<X11Hooks>(control, record, wake, std::move(callbacks), no_window_grace);
  } catch (const std::system_error& error) {
    ::close(wake);
    x11::close_display(record);
    x11::close_display(control);
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace brelvano
