// The dock's size and place: the page's heights added up, bridge coordinates mapped to
// the screen, and the UI thread's placement beside the booking program's buttons with
// the frame correction and the geometry the hooks work on.
#include "dock/placement.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/core.hpp"
#include "support/fake_windows.hpp"
#include "support/test_support.hpp"

namespace brelvano::testing {
namespace {

constexpr ForeignWindow BOOKING = 0x100;
// Every dock window the fake app creates gets this id, so the geometry can be checked against it.
constexpr std::uint64_t DOCK = 0x500001;  // FakeApp's window id

// Builds the same slot, area, booking window and bounds as the hook fixture, with the given number
// of plain documents.
DocumentsReading reading_with(std::size_t documents) {
  DocumentsReading r{"4711", {}, {10, 276, 900, 240}, Rect{442, 526, 150, 28}, BOOKING, {0, 0, 1000, 700}};
  for (std::size_t i = 0; i < documents; ++i) r.documents.push_back({"Rechnung", "R", "Dokument " + std::to_string(i), "", false});
  return r;
}

TEST(DockPlacement, TheHeightIsThePagesFixedHeightsAddedUp) {
  struct Case {
    std::string what;
    std::size_t documents;
    std::size_t files;
    std::optional<double> fitted;
    bool failed;
    std::optional<HandOverResult> result;
    double height;
  };
  auto result_with = [](std::optional<bool> has_email) {
    HandOverResult r;
    r.trip = Trip{"trip-1", "Rom"};
    r.trip->has_email = has_email;
    return r;
  };
  // The table shows how the parts add up: a stop message adds 92 to the capped 524, making 616. A
  // result replaces the document list with 236 whatever the document count, plus 92 (328) only
  // when the trip's has_email is false. A fitted height of 150 with 4 files gives 282, and a
  // fitted 500 is cut to the cap of 524.
  for (const Case& c : std::vector<Case>{
           {"3 documents", 3, 0, std::nullopt, false, std::nullopt, 300},
           {"no documents: one line says so", 0, 0, std::nullopt, false, std::nullopt, 188},
           {"2 files, 0 documents", 0, 2, std::nullopt, false, std::nullopt, 368},
           {"4 files, 6 documents: capped", 6, 4, std::nullopt, false, std::nullopt, 524},
           {"the same with a stop message", 6, 4, std::nullopt, true, std::nullopt, 616},
           {"fitted 150 with 4 files: no headings added", 6, 4, 150, false, std::nullopt, 282},
           {"fitted above the cap", 1, 0, 500, false, std::nullopt, 524},
           {"a result asking for the address", 3, 0, std::nullopt, false, result_with(false), 328},
           {"a result whose trip has the address", 3, 0, std::nullopt, false, result_with(true), 236},
           {"a result whose trip does not say", 3, 0, std::nullopt, false, result_with(std::nullopt), 236},
           {"a result without a trip", 3, 0, std::nullopt, true, HandOverResult{}, 236},
       }) {
    DockState dock;
    dock.reading = reading_with(c.documents);
    dock.fitted_height = c.fitted;
    if (c.failed) {
      dock.phase = DockPhase::failed;
      dock.message = "Das hat nicht geklappt.";
    }
    dock.result = c.result;
    EXPECT_EQ(dock_height(dock, c.files), c.height) << c.what;
  }
  // A failed phase without a message adds nothing: it is as high as the page with no documents,
  // 188.
  DockState failed_without_message;
  failed_without_message.phase = DockPhase::failed;
  EXPECT_EQ(dock_height(failed_without_message, 0), 188);
}

TEST(DockPlacement, BridgeRectanglesAreScaledOntoTheWindowsRectangle) {
  struct Case {
    Rect bounds;
    ScreenRect window;
    Rect r;
    ScreenRect screen;
  };
  // Each side maps as window.left + (r.x − bounds.x) × window width / bounds width, and likewise
  // downwards; in the first case the scale is 1500 / 1000 = 1.5, so x 100 becomes 200 + 100 × 1.5
  // = 350 and the right edge 250 becomes 200 + 250 × 1.5 = 575.
  for (const Case& c : std::vector<Case>{
           // A window the bridge reports at 1000 x 700 that is 1500 x 1050 on screen.
           {{0, 0, 1000, 700}, {200, 100, 1700, 1150}, {100, 600, 150, 24}, {350, 1000, 575, 1036}},
           {{0, 0, 1000, 700}, {0, 0, 1000, 700}, {442, 526, 150, 28}, {442, 526, 592, 554}},
           // The same window moved: only the corner counts.
           {{40, 40, 1000, 700}, {140, 90, 1140, 790}, {482, 566, 150, 28}, {582, 616, 732, 644}},
           // Halves away from zero: 1.5 * 3 = 4.5 -> 5, 1.5 * -3 = -4.5 -> -5.
           {{10, 10, 2, 2}, {0, 0, 3, 3}, {13, 7, 1, 1}, {5, -5, 6, -3}},
           // Bounds without a size scale by 1.
           {{0, 0, 0, 0}, {50, 60, 1050, 760}, {10, 20, 30, 40}, {60, 80, 90, 120}},
       })
    EXPECT_EQ(map_to_screen(c.bounds, c.window, c.r), c.screen) << c.r.x << "," << c.r.y;
}

TEST(DockPlacement, ARectangleIsKeptWithinTheWorkAreaMovedAsLittleAsItTakes) {
  const ScreenRect area{0, 30, 1280, 1024};  // a panel of 30 px at the top
  struct Case {
    std::string what;
    ScreenRect rect;
    ScreenRect kept;
  };
  // The rectangle is shifted, never shrunk: 100, −298 to 500, 134 moves down by 328 to 100, 30 to
  // 500, 462. When it is taller than the area, the top edge wins and the bottom stays beyond the
  // area.
  for (const Case& c : std::vector<Case>{
           {"inside: where it is", {100, 100, 500, 532}, {100, 100, 500, 532}},
           {"up to the area's edge: where it is", {0, 30, 400, 462}, {0, 30, 400, 462}},
           {"over the top: down", {100, -298, 500, 134}, {100, 30, 500, 462}},
           {"left of the area: right", {-150, 100, 250, 532}, {0, 100, 400, 532}},
           {"over the top and the left", {-150, -10, 250, 422}, {0, 30, 400, 462}},
           {"below the bottom: up", {100, 900, 500, 1332}, {100, 592, 500, 1024}},
           {"beyond the right: left", {1000, 100, 1400, 532}, {880, 100, 1280, 532}},
           {"taller than the area: its top in reach", {100, -500, 500, 1500}, {100, 30, 500, 2030}},
       })
    EXPECT_EQ(keep_within(c.rect, area), c.kept) << c.what;
}

class ShowDock : public ::testing::Test {
 protected:
  // The booking window is known with a rectangle at 0, 0, while the dock's window has no rectangle
  // of its own but a one-pixel frame on every side, which the placement has to step around.
  void SetUp() override {
    windows->put(BOOKING, {u"SunAwtFrame", u"myJACK 7.4", ScreenRect{0, 0, 1000, 700}, {}});
    windows->put(DOCK, {u"", u"Brelvano", std::nullopt, FrameExtents{1, 1, 1, 1}});
    // The core asks this function for the window system each time, so the fixture's fake serves
    // every placement.
    t.core->foreign_windows = [w = windows] { return w; };
  }

  DockPlacement placement(bool open, double height) {
    auto r = reading_with(1);
    return DockPlacement{r.slot, r.area, r.window, r.frame, height, open};
  }

  // Filters the window log by its leading word, so one kind of window change can be checked apart
  // from the rest.
  std::vector<std::string> log_of(std::string_view what) {
    std::vector<std::string> lines;
    for (auto& line : t.app->window_log())
      if (line.starts_with(what)) lines.push_back(line);
    return lines;
  }

  TempDir dir;
  LogCapture log;
  TestCore t{dir / "data", 0.01};
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
};

// Closed, the dock takes the slot's 150 x 28, placed one pixel up and left of the slot at 442,
// 526, so its frame surrounds it.
TEST_F(ShowDock, ClosedTheDocksOwnAreaCoversTheSlotExactly) {
  show_dock_window(*t.core, placement(false, 300));
  auto spec = t.app->window_spec("dock");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->page, "dock.html");
  EXPECT_EQ(spec->title, "Brelvano");
  EXPECT_EQ(spec->width, 160);
  EXPECT_EQ(spec->height, 30);
  EXPECT_FALSE(spec->visible);
  EXPECT_FALSE(spec->decorated);
  EXPECT_FALSE(spec->resizable);
  EXPECT_FALSE(spec->focus_on_map);
  EXPECT_FALSE(spec->in_taskbar);
  EXPECT_EQ(spec->background, 0xffffffffu);
  // The frame's border goes around the slot: the dock's own area lands on it.
  EXPECT_EQ(log_of("place"), std::vector<std::string>{"place dock 441,525 150x28"});
  // 256 is BOOKING (0x100): the dock is owned by the booking window.
  EXPECT_EQ(log_of("owner"), std::vector<std::string>{"owner dock 256"});

  DockGeometry g = t.core->dock_geometry->copy();
  EXPECT_EQ(g.myjack_window, BOOKING);
  EXPECT_EQ(g.myjack_rect, (ScreenRect{0, 0, 1000, 700}));
  EXPECT_EQ(g.dock_window, DOCK);
  EXPECT_EQ(g.dock_rect, (ScreenRect{442, 526, 592, 554}));
  EXPECT_EQ(g.frame_rect, (ScreenRect{441, 525, 593, 555}));
  EXPECT_EQ(g.area_rect, (ScreenRect{10, 276, 910, 516}));
  EXPECT_EQ(g.display, DockDisplay::shown);
}

// At scale 1.5 the open list's 400 x 432 becomes 600 x 648, placed so its bottom-right meets the
// slot's 592, 554: left 592 − 600 = −8 and top 554 − 648 = −94, then one less for the frame.
TEST_F(ShowDock, OpenTheListGrowsUpAndLeftFromTheSlotsCornerAtTheScale) {
  t.app->set_scale(1.5);
  show_dock_window(*t.core, placement(true, 432));
  // 400 x 432 logical pixels at 1.5: 600 x 648, its bottom-right corner on the slot's.
  EXPECT_EQ(log_of("place"), std::vector<std::string>{"place dock -9,-95 600x648"});
  DockGeometry g = t.core->dock_geometry->copy();
  EXPECT_EQ(g.dock_rect, (ScreenRect{-8, -94, 592, 554}));
  EXPECT_EQ(g.display, DockDisplay::list_open);
}

TEST_F(ShowDock, OpenTheListStaysOnTheWorkAreaOfTheSlotsMonitorClosedTheButtonStaysAtItsSlot) {
  // Two monitors side by side, the left one with a panel of 30 px at its top.
  t.app->set_work_areas({{0, 30, 1280, 1024}, {1280, 0, 2560, 1024}});
  struct Case {
    std::string what;
    ScreenRect booking;
    ScreenRect closed;
    ScreenRect open;
  };
  // In the first case the slot sits 420 higher, at 442, 106 to 592, 134; the open list's 400 x 432
  // ends at 592, 134 and would begin at 192, −298, so it is moved down onto the left monitor's
  // work area at y = 30. In the third case the slot at 1442 is on the right monitor, and the list
  // would start at 1592 − 400 = 1192, so it is moved right to 1280.
  for (const Case& c : std::vector<Case>{
           // The list would open at y = -298.
           {"partly above the left monitor: down to its panel", {0, -420, 1000, 280}, {442, 106, 592, 134},
            {192, 30, 592, 462}},
           {"partly above the right monitor: down to its top", {1400, -420, 2400, 280}, {1842, 106, 1992, 134},
            {1592, 0, 1992, 432}},
           // The slot near the right monitor's left edge: the list would reach into the left one.
           {"at the right monitor's left edge: right", {1000, 0, 2000, 700}, {1442, 526, 1592, 554},
            {1280, 122, 1680, 554}},
           {"well inside: where it grows", {0, 0, 1000, 700}, {442, 526, 592, 554}, {192, 122, 592, 554}},
       }) {
    windows->set_rect(BOOKING, c.booking);
    show_dock_window(*t.core, placement(false, 432));
    EXPECT_EQ(t.core->dock_geometry->copy().dock_rect, c.closed) << c.what;
    show_dock_window(*t.core, placement(true, 432));
    DockGeometry g = t.core->dock_geometry->copy();
    EXPECT_EQ(g.dock_rect, c.open) << c.what;
    // The window manager's border goes around it.
    EXPECT_EQ(log_of("place").back(), fmt::format("place dock {},{} 400x432", c.open.left - 1, c.open.top - 1)) << c.what;
  }
}

// Without a slot the dock window is still built; a booking window whose rectangle cannot be read
// leads to no placement at all and a hidden display.
TEST_F(ShowDock, NothingIsPlacedWithoutASlotOrTheBookingWindow) {
  auto no_slot = placement(false, 300);
  no_slot.slot.reset();
  show_dock_window(*t.core, no_slot);
  EXPECT_TRUE(t.app->window_exists("dock"));  // built all the same, for the next time
  windows->set_rect(BOOKING, std::nullopt);
  show_dock_window(*t.core, placement(false, 300));
  EXPECT_TRUE(log_of("place").empty());
  EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::hidden);
}

// A failed build is logged under the dock's target and nothing is kept; the next call builds the
// window and places it exactly once.
TEST_F(ShowDock, AWindowThatCannotBeBuiltIsLoggedAndTriedAgain) {
  t.app->fail_window_creation("no display");
  show_dock_window(*t.core, placement(false, 300));
  EXPECT_NE(log.text().find("[brelvano_connect_lib::dock][ERROR] dock: window not built (no display)"),
            std::string::npos);
  t.app->fail_window_creation(std::nullopt);
  show_dock_window(*t.core, placement(false, 300));
  EXPECT_EQ(log_of("place").size(), 1u);
}

// Showing twice on the same booking window adds it to the watched list only once; a new booking
// window is then watched as well.
TEST_F(ShowDock, TheHooksFollowEachNewBookingWindow) {
  auto hooks = windows->start_hooks({});
  t.core->dock_hooks.with([&](auto& slot) { slot = std::move(*hooks); });
  show_dock_window(*t.core, placement(false, 300));
  show_dock_window(*t.core, placement(true, 300));
  windows->put(0x200, {u"SunAwtFrame", u"myJACK 7.4", ScreenRect{0, 0, 1000, 700}, {}});
  auto other = placement(false, 300);
  other.frame = 0x200;
  show_dock_window(*t.core, other);
  EXPECT_EQ(windows->watched(), (std::vector<ForeignWindow>{BOOKING, 0x200}));
}

// Without a reading nothing is posted; with one, exactly one task is queued, and running it places
// the closed dock at the slot.
TEST_F(ShowDock, PlaceDockQueuesThePlacementOnlyWithAReading) {
  place_dock(*t.core);
  EXPECT_EQ(t.app->posted_count(), 0u);
  t.core->dock->with([](DockState& dock) { dock.reading = reading_with(3); });
  place_dock(*t.core);
  EXPECT_EQ(t.app->run_posted(), 1u);
  EXPECT_EQ(log_of("place"), std::vector<std::string>{"place dock 441,525 150x28"});
}

}  // namespace
}  // namespace brelvano::testing
