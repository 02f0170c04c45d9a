// The hook callbacks on a placed dock: following a moved booking window, hiding on a
// size change or another program in front, and what a click does.
#include "dock/hooks.hpp"

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "dock/dock_state.hpp"
#include "support/fake_windows.hpp"
#include "support/test_support.hpp"

namespace brelvano::testing {
namespace {

// The booking program's window that the dock sits on; the hooks compare reported windows against
// this one.
constexpr ForeignWindow BOOKING = 0x100;
// A window of some other program, used to check that its changes and focus are ignored or treated
// as foreign.
constexpr ForeignWindow OTHER = 0x300;
// The dock's own window id as the fake app hands it out; a foreground change to it counts as the
// dock's own, not another program's.
constexpr std::uint64_t DOCK = 0x500001;

class DockHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slot {442, 526, 150, 28} and the area {10, 276, 900, 240} are x, y, width, height, and
    // match the dock_rect and area_rect that place() writes as left, top, right, bottom.
    t.core->dock->with([](DockState& dock) {
      dock.reading = DocumentsReading{"4711", {{"Rechnung", "R-1", "Rechnung", "", false}},
                                      {10, 276, 900, 240}, Rect{442, 526, 150, 28}, BOOKING, {0, 0, 1000, 700}};
    });
    place(DockDisplay::shown);
    t.app->create_window({.label = "dock"});
  }

  // Sets the geometry as a finished placement would leave it, so the hooks start from a placed
  // dock; frame_rect is dock_rect grown by one pixel on each side for the border.
  void place(DockDisplay display) {
    t.core->dock_geometry->with([&](DockGeometry& g) {
      g = DockGeometry{BOOKING, {0, 0, 1000, 700}, DOCK, {442, 526, 592, 554}, {441, 525, 593, 555},
                       {10, 276, 910, 516}, display};
    });
  }

  bool woken() {
    // Takes the pending wake-up, so the next check starts afresh.
    bool pending = t.core->dock_wake.pending();
    if (pending) t.run(t.core->dock_wake.wait());
    return pending;
  }

  // Runs the queued UI tasks first, since the hooks only post their window changes and the log
  // would otherwise miss them.
  std::vector<std::string> ui_log() {
    t.app->run_posted();
    return t.app->window_log();
  }

  TempDir dir;
  TestCore t{dir / "data", 0.01};
};

// A move by (40, 30) at the same size shifts every rectangle by that much: the dock's 442, 526
// becomes 482, 556, the frame's 441, 525 becomes 481, 555, and the area's 10, 276 becomes 50, 306.
TEST_F(DockHooks, AMoveOfTheBookingWindowMovesTheDockAlongAndNothingElse) {
  on_booking_window_changed(*t.core, BOOKING, ScreenRect{40, 30, 1040, 730});
  DockGeometry g = t.core->dock_geometry->copy();
  EXPECT_EQ(g.myjack_rect, (ScreenRect{40, 30, 1040, 730}));
  EXPECT_EQ(g.dock_rect, (ScreenRect{482, 556, 632, 584}));
  EXPECT_EQ(g.frame_rect, (ScreenRect{481, 555, 633, 585}));
  EXPECT_EQ(g.area_rect, (ScreenRect{50, 306, 950, 546}));
  EXPECT_EQ(g.display, DockDisplay::shown);
  // The window is moved to the frame's corner, not the dock's, because the border lies outside the
  // dock's own area.
  EXPECT_EQ(ui_log().back(), "move dock 481,555");
  EXPECT_FALSE(woken());
  EXPECT_TRUE(t.app->payloads("dock").empty());
  EXPECT_TRUE(t.core->dock->lock()->reading);

  // Reported again at the same place: nothing to do.
  on_booking_window_changed(*t.core, BOOKING, ScreenRect{40, 30, 1040, 730});
  // One entry from the window's creation in SetUp and the one move: the repeated report added
  // nothing.
  EXPECT_EQ(ui_log().size(), 2u);
}

// 1200 wide instead of 1000 is a size change, and an empty rectangle stands for a booking window
// whose place could not be read; each case is run from a shown dock.
TEST_F(DockHooks, ASizeChangeOrAWindowThatCannotBeReadHidesTheDockAndWakesTheTask) {
  for (std::optional<ScreenRect> rect : {std::optional<ScreenRect>(ScreenRect{0, 0, 1200, 700}),
                                         std::optional<ScreenRect>()}) {
    place(DockDisplay::shown);
    on_booking_window_changed(*t.core, BOOKING, rect);
    EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::hidden);
    EXPECT_EQ(ui_log().back(), "hide dock");
    EXPECT_TRUE(woken());
  }
  // Another window's changes, or any while hidden, are none of the dock's business.
  on_booking_window_changed(*t.core, BOOKING, std::nullopt);
  place(DockDisplay::shown);
  on_booking_window_changed(*t.core, OTHER, std::nullopt);
  EXPECT_FALSE(woken());
  EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::shown);
}

TEST_F(DockHooks, AnotherProgramInFrontHidesTheDockWithoutWakingTheTask) {
  // The booking window and the dock itself in front both count as the dock's own and keep it
  // shown.
  for (ForeignWindow mine : {BOOKING, ForeignWindow{DOCK}}) {
    on_foreground_changed(*t.core, mine);
    EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::shown);
  }
  *t.core->hand_over_running.lock() = true;
  on_foreground_changed(*t.core, OTHER);
  EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::shown);
  *t.core->hand_over_running.lock() = false;

  on_foreground_changed(*t.core, OTHER);
  EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::hidden);
  EXPECT_EQ(ui_log().back(), "hide dock");
  EXPECT_FALSE(woken());

  // While hidden, any change of the window in front wakes the task.
  on_foreground_changed(*t.core, BOOKING);
  EXPECT_TRUE(woken());
  EXPECT_EQ(ui_log().size(), 2u);  // hidden once only

  // No window in front at all (the focus on the bare desktop) is another program's.
  place(DockDisplay::shown);
  on_foreground_changed(*t.core, 0);
  EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::hidden);
  EXPECT_FALSE(woken());
}

// With the booking window at 0..1000 by 0..700, {500, 540} lies on the dock (442..592, 526..554),
// {100, 300} in the documents area (10..910, 276..516), {100, 100} in the booking window outside
// that area, and {1200, 900} outside the booking window.
TEST_F(DockHooks, ClicksCloseTheOpenListOrWakeTheTask) {
  struct Case {
    std::string what;
    DockDisplay display;
    MouseButton button;
    ScreenPoint point;
    bool hand_over;
    bool closes;
    bool wakes;
  };
  for (const Case& c : std::vector<Case>{
           {"open, left click elsewhere", DockDisplay::list_open, MouseButton::left, {1200, 900}, false, true, true},
           {"open, right click in the booking window", DockDisplay::list_open, MouseButton::right, {100, 100}, false,
            true, true},
           {"open, click in the dock", DockDisplay::list_open, MouseButton::left, {500, 540}, false, false, false},
           {"open, middle click", DockDisplay::list_open, MouseButton::middle, {1200, 900}, false, false, false},
           {"open, while a hand-over runs", DockDisplay::list_open, MouseButton::left, {1200, 900}, true, false, false},
           {"button, click in the booking window", DockDisplay::shown, MouseButton::left, {100, 100}, false, false,
            true},
           {"button, click in the documents table", DockDisplay::shown, MouseButton::left, {100, 300}, false, false,
            false},
           {"button, click on the dock", DockDisplay::shown, MouseButton::left, {500, 540}, false, false, false},
           {"button, click outside the booking window", DockDisplay::shown, MouseButton::left, {1200, 900}, false,
            false, false},
           {"hidden", DockDisplay::hidden, MouseButton::left, {100, 100}, false, false, false},
       }) {
    place(c.display);
    // The open flag is set to agree with the display, so only the list_open cases start open.
    t.core->dock->lock()->open = c.display == DockDisplay::list_open;
    *t.core->hand_over_running.lock() = c.hand_over;
    on_button_pressed(*t.core, c.button, c.point);
    // Cases that do not start open have their flag false from the start, so for them the list
    // counts as closed whatever the click was.
    EXPECT_EQ(!t.core->dock->lock()->open, c.closes || c.display != DockDisplay::list_open) << c.what;
    EXPECT_EQ(woken(), c.wakes) << c.what;
  }
}

// The second core is destroyed before its callbacks run; they must touch nothing, while the first
// core's callbacks still act and hide its dock.
TEST_F(DockHooks, TheCallbacksDoNothingOnceTheCoreIsGone) {
  auto callbacks = dock_hook_callbacks(t.core);
  TempDir other_dir;
  auto other = std::make_unique<TestCore>(other_dir / "data", 0.01);
  auto gone = dock_hook_callbacks(other->core);
  other.reset();
  gone.foreground_changed(OTHER);
  gone.watched_changed(BOOKING, std::nullopt);
  gone.button_pressed(MouseButton::left, {1, 1});
  callbacks.foreground_changed(OTHER);
  EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::hidden);
}

}  // namespace
}  // namespace brelvano::testing
