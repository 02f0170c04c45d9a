// Other programs' windows on a real X display (run inside scripts/gui-test, with
// openbox managing the windows): the stand-in booking program's window as the dock and
// the order-window reader see it, the ping that tells a hung program, modal dialogs,
// and the hook thread's reports.
#include "platform/x11_windows.hpp"
#include "platform/x11_hooks.hpp"

// GoogleTest before Xlib, whose macros (None, Status) clash with its names.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "support/booking_program.hpp"
#include "support/test_support.hpp"
#include "support/text.hpp"
#include "window_auftrag/window_system.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;

// The window of a program of the test's own, on a connection of its own: framed by
// the window manager, speaking the ping protocol, answering only when told. Ended, it
// goes as a killed program goes: the server destroys its window with its connection,
// and the next program to connect is given the same ids.
class PingedWindow {
 public:
  PingedWindow() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 300, 200, 0, 0, 0xffffff);
    Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    XSetWMProtocols(display_, window_, &ping, 1);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~PingedWindow() { end(); }
  PingedWindow(const PingedWindow&) = delete;
  PingedWindow& operator=(const PingedWindow&) = delete;

  Window window() const { return window_; }

  // Every ping that waits is answered, oldest first, as a program that runs again does.
  void answer_pings() {
    while (XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type != ClientMessage ||
          static_cast<Atom>(event.xclient.data.l[0]) != XInternAtom(display_, "_NET_WM_PING", False))
        continue;
      event.xclient.window = DefaultRootWindow(display_);
      XSendEvent(display_, event.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    }
    XFlush(display_);
  }

  void end() {
    if (display_) XCloseDisplay(std::exchange(display_, nullptr));
  }

 private:
  Display* display_;
  Window window_ = 0;
};

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    auto opened = X11Windows::open(PingTimings{.limit = 300ms, .interval = 100ms});
    ASSERT_TRUE(opened) << opened.error();
    windows = *opened;
    ASSERT_TRUE(program.await_line("window "));
    booking = program.window();
    // The frame is known once the window manager has framed it.
    ASSERT_TRUE(eventually([&] {
      auto rect = windows->window_rect(booking);
      return rect && rect == program.written_frame() && windows->frame_extents(booking) != FrameExtents{};
    }));
  }

  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  // Inside a frame of the window manager's, whose destruction does not reach the
  // root's listeners.
  bool framed(Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    return parent != root;
  }

  bool gone(Window window) {
    XWindowAttributes attributes{};
    return !XGetWindowAttributes(display, window, &attributes);
  }

  void click(ScreenPoint at) {
    XTestFakeMotionEvent(display, -1, at.x, at.y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
  }

  TempDir dir;
  BookingProgram program{"three-orders", dir / "fixture.json"};
  Display* display = nullptr;
  std::shared_ptr<X11Windows> windows;
  ForeignWindow booking = 0;
};

TEST_F(X11Test, TheBookingWindowIsSeenByItsClassTitleFrameAndPlaceInTheStack) {
  EXPECT_EQ(windows->class_name(booking), u"SunAwtFrame");
  EXPECT_EQ(utf16_to_utf8(windows->title(booking)), "myJACK 7.4 - Auftrag");
  FrameExtents frame = windows->frame_extents(booking);
  EXPECT_GT(frame.top, 0);  // openbox's title bar
  ASSERT_TRUE(eventually([&] { return windows->foreground() == booking; }));
  auto stack = windows->stacking();
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.front(), booking);

  // A window that is not shown has no rectangle, and no window has no name.
  program.send("move 300 200");
  ASSERT_TRUE(eventually([&] {
    auto rect = windows->window_rect(booking);
    return rect && rect->left == 300 && rect->top == 200;
  }));
  XIconifyWindow(display, booking, DefaultScreen(display));
  XFlush(display);
  EXPECT_TRUE(eventually([&] { return !windows->window_rect(booking); }));
  EXPECT_EQ(windows->class_name(0x7), u"");
  EXPECT_FALSE(windows->window_rect(0x7));
}

TEST_F(X11Test, AWindowIsBroughtToTheFrontAndFoundUnderAPoint) {
  program.send("viewer");
  auto viewer_line = program.await_line("viewer 0x");
  ASSERT_TRUE(viewer_line);
  ForeignWindow viewer = std::stoull(viewer_line->substr(7), nullptr, 16);
  ASSERT_TRUE(eventually([&] { return windows->foreground() == viewer; }));
  ASSERT_TRUE(windows->bring_to_front(booking));
  ASSERT_TRUE(eventually([&] { return windows->foreground() == booking; }));

  ScreenRect rect = *windows->window_rect(booking);
  FrameExtents frame = windows->frame_extents(booking);
  EXPECT_TRUE(eventually([&] { return windows->window_at({rect.left + 300, rect.top + frame.top + 200}) == booking; }));
  // On the title bar the frame's client is meant.
  EXPECT_EQ(windows->window_at({rect.left + 300, rect.top + frame.top / 2}), booking);
  EXPECT_EQ(windows->window_at({1279, 1023}), 0u);  // the bare desktop
}

// The booking window is busy asking the X server where it is when the user
// double-clicks a row: the presses come in with the answers, and nothing else happens
// on the display to wake it afterwards.
TEST_F(X11Test, ADoubleClickReadInWhileTheBookingWindowIsBusyIsHandledAtOnce) {
  ScreenRect rect = *windows->window_rect(booking);
  FrameExtents frame = windows->frame_extents(booking);
  // The first documents row, under the table's header at (10, 276) of the window's own area.
  ScreenPoint row{rect.left + frame.left + 110, rect.top + frame.top + 276 + 24 + 12};
  std::size_t from = program.lines();
  program.send("stall 1000");
  ASSERT_TRUE(program.await_line("stalling", from));
  click(row);
  click(row);
  auto handled = program.await_line("double-click ", from, 4s);
  ASSERT_TRUE(handled) << "the double-click waited in the stand-in's queue";
  EXPECT_EQ(*handled, "double-click Rechnung Flug Palma");
}

TEST_F(X11Test, AWindowThatLeavesPingsUnansweredPastTheLimitIsHung) {
  EXPECT_FALSE(windows->is_hung(booking));  // the first ping goes out
  // A vmID taken as a handle, and a window without the protocol, are never hung.
  EXPECT_FALSE(windows->is_hung(7));
  EXPECT_FALSE(windows->is_hung(static_cast<ForeignWindow>(std::int64_t{-3})));
  Window plain = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XFlush(display);
  ASSERT_TRUE(eventually([&] { return !windows->is_hung(booking); }, 2s));

  program.send("hang 3");
  ASSERT_TRUE(program.await_line("hanging"));
  auto asked = std::chrono::steady_clock::now();
  bool hung = false;
  while (!hung && std::chrono::steady_clock::now() - asked < 2500ms) {
    auto before = std::chrono::steady_clock::now();
    hung = windows->is_hung(booking);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);  // never waits for the answer
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(hung);
  EXPECT_FALSE(windows->is_hung(plain));
  ASSERT_TRUE(program.await_line("answering"));
  EXPECT_TRUE(eventually([&] { return !windows->is_hung(booking); }, 5s));
  XDestroyWindow(display, plain);
}

TEST_F(X11Test, ANewWindowWithTheIdOfAHungWindowStartsCleanAndAnyAnswerEndsAHang) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // the window goes
  auto program = std::make_unique<PingedWindow>();
  Window id = program->window();
  ASSERT_TRUE(eventually([&] { return framed(id); }));
  EXPECT_FALSE(windows->is_hung(id));
  ASSERT_TRUE(eventually([&] { return windows->is_hung(id); }, 2s));

  // The program stopped answering is killed and started again.
  program->end();
  ASSERT_TRUE(eventually([&] { return gone(id); }));
  program = std::make_unique<PingedWindow>();
  ASSERT_EQ(program->window(), id) << "the X server gave the new program other ids";
  ASSERT_TRUE(eventually([&] { return framed(id); }));
  EXPECT_FALSE(windows->is_hung(id));  // its own first ping goes out

  // It does not answer either: hung once its own ping is past the limit, and for as
  // long as it does not answer.
  ASSERT_TRUE(eventually([&] { return windows->is_hung(id); }, 2s));
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(windows->is_hung(id));
  }
  // Then it answers every ping, the first one late: the hang ends.
  program->answer_pings();
  EXPECT_TRUE(eventually([&] { return !windows->is_hung(id); }, 2s));
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(50ms);
    program->answer_pings();
    EXPECT_FALSE(windows->is_hung(id));
  }
}

TEST_F(X11Test, TheHooksFollowANewWindowWithTheIdOfTheWatchedOne) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // the window goes
  struct Seen {
    std::mutex mutex;
    std::vector<std::optional<ScreenRect>> changes;
  };
  auto seen = std::make_shared<Seen>();
  auto hooks = windows->start_hooks(WindowHookCallbacks{.watched_changed = [seen](ForeignWindow, auto rect) {
    std::lock_guard lock(seen->mutex);
    seen->changes.push_back(rect);
  }});
  ASSERT_TRUE(hooks) << hooks.error();
  // The last report: none before the first, then the rectangle it said.
  auto last_change = [&]() -> std::optional<std::optional<ScreenRect>> {
    std::lock_guard lock(seen->mutex);
    if (seen->changes.empty()) return std::nullopt;
    return seen->changes.back();
  };
  auto program = std::make_unique<PingedWindow>();
  Window id = program->window();
  ASSERT_TRUE(eventually([&] { return framed(id) && windows->window_rect(id); }));
  (*hooks)->watch(id);
  std::this_thread::sleep_for(200ms);  // the hook thread selects its events

  program->end();
  ASSERT_TRUE(eventually([&] {
    auto change = last_change();
    return change && !*change;
  }));
  program = std::make_unique<PingedWindow>();
  ASSERT_EQ(program->window(), id) << "the X server gave the new program other ids";
  ASSERT_TRUE(eventually([&] { return framed(id) && windows->window_rect(id); }));
  std::this_thread::sleep_for(200ms);

  // Nobody asks again for the same id: the hooks follow the new window by themselves.
  ScreenRect before = *windows->window_rect(id);
  XMoveWindow(display, id, 260, 170);
  XFlush(display);
  EXPECT_TRUE(eventually(
      [&] {
        auto change = last_change();
        return change && *change && **change != before && *change == windows->window_rect(id);
      },
      5s));
  hooks->reset();
}

TEST_F(X11Test, AModalWindowTransientForTheBookingWindowDisablesIt) {
  EXPECT_FALSE(windows->has_modal_transient(booking));
  Window dialog = XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 50, 200, 100, 0, 0, 0xffffff);
  XSetTransientForHint(display, dialog, booking);
  Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
  XChangeProperty(display, dialog, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&modal), 1);
  XMapWindow(display, dialog);
  XFlush(display);
  EXPECT_TRUE(eventually([&] { return windows->has_modal_transient(booking); }));
  // The order-window reader asks the same through its window functions.
  auto reader_view = x11_window_system(windows);
  EXPECT_TRUE(reader_view->is_disabled(booking));
  auto top = reader_view->top_windows();
  EXPECT_NE(std::find(top.begin(), top.end(), booking), top.end());
  EXPECT_EQ(reader_view->class_name(booking), u"SunAwtFrame");
  EXPECT_EQ(windows->cardinal_property(booking, "_NET_WM_PID"), static_cast<std::uint64_t>(program.pid()));
  EXPECT_EQ(windows->cardinal_property(booking, "SunAwtModalBlockerProp"), 0u);
  XDestroyWindow(display, dialog);
  XFlush(display);
  EXPECT_TRUE(eventually([&] { return !windows->has_modal_transient(booking); }));
}

TEST_F(X11Test, TheHooksReportForegroundChangesMovesAndClicks) {
  struct Seen {
    std::mutex mutex;
    std::vector<ForeignWindow> fronts;
    std::vector<std::optional<ScreenRect>> changes;
    std::vector<std::pair<MouseButton, ScreenPoint>> clicks;
  };
  auto seen = std::make_shared<Seen>();
  auto hooks = windows->start_hooks(WindowHookCallbacks{
      .foreground_changed =
          [seen](ForeignWindow w) {
            std::lock_guard lock(seen->mutex);
            seen->fronts.push_back(w);
          },
      .watched_changed =
          [seen](ForeignWindow, std::optional<ScreenRect> rect) {
            std::lock_guard lock(seen->mutex);
            seen->changes.push_back(rect);
          },
      .button_pressed =
          [seen](MouseButton button, ScreenPoint point) {
            std::lock_guard lock(seen->mutex);
            seen->clicks.emplace_back(button, point);
          },
  });
  ASSERT_TRUE(hooks) << hooks.error();
  (*hooks)->watch(booking);
  std::this_thread::sleep_for(200ms);  // the hook thread selects its events

  program.send("move 240 130");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->changes.empty() && seen->changes.back() && seen->changes.back()->left == 240 &&
           seen->changes.back()->top == 130;
  }));

  program.send("viewer");
  auto viewer_line = program.await_line("viewer 0x");
  ASSERT_TRUE(viewer_line);
  ForeignWindow viewer = std::stoull(viewer_line->substr(7), nullptr, 16);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->fronts.empty() && seen->fronts.back() == viewer;
  }));

  // A window of this process in front is not reported.
  Window mine = XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 600, 100, 100, 0, 0, 0xffffff);
  long pid = getpid();
  XChangeProperty(display, mine, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(display, mine);
  XFlush(display);
  ASSERT_TRUE(eventually([&] { return windows->foreground() == mine; }));
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_NE(seen->fronts.back(), mine);
  }

  click({20, 1000});
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->clicks.empty() && seen->clicks.back().first == MouseButton::left &&
           seen->clicks.back().second == ScreenPoint{20, 1000};
  }));

  XIconifyWindow(display, booking, DefaultScreen(display));
  XFlush(display);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->changes.empty() && !seen->changes.back();
  }));
  hooks->reset();  // the thread ends
  XDestroyWindow(display, mine);
}

TEST_F(X11Test, AnActiveWindowClearedForAMomentIsNoChangeClearedForLongerIsNoWindowInFront) {
  struct Seen {
    std::mutex mutex;
    std::vector<ForeignWindow> fronts;
    std::chrono::steady_clock::time_point last;
  };
  auto seen = std::make_shared<Seen>();
  constexpr auto GRACE = 300ms;
  auto hooks = start_x11_hooks(WindowHookCallbacks{.foreground_changed =
                                                       [seen](ForeignWindow w) {
                                                         std::lock_guard lock(seen->mutex);
                                                         seen->fronts.push_back(w);
                                                         seen->last = std::chrono::steady_clock::now();
                                                       }},
                               GRACE);
  ASSERT_TRUE(hooks) << hooks.error();
  // The window manager's part: the root window's _NET_ACTIVE_WINDOW.
  auto set_active = [&](Window window) {
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
  };
  auto fronts = [&] {
    std::lock_guard lock(seen->mutex);
    return seen->fronts;
  };
  // Once the hook thread listens, an active window is reported.
  ASSERT_TRUE(eventually([&] {
    set_active(booking);
    XFlush(display);
    return !fronts().empty();
  }));
  {
    std::lock_guard lock(seen->mutex);
    seen->fronts.clear();
  }

  // Cleared while the focus moves on: no report of no window.
  set_active(0);
  set_active(booking);
  XFlush(display);
  // Cleared for good (the focus on the bare desktop): no window in front, after the grace.
  set_active(0);
  XFlush(display);
  auto cleared = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !fronts().empty() && fronts().back() == 0; }));
  EXPECT_EQ(std::ranges::count(fronts(), ForeignWindow{0}), 1);
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_GE(seen->last - cleared, GRACE);
  }
  set_active(booking);
  XFlush(display);
  hooks->reset();
}

}  // namespace
}  // namespace brelvano::testing
