// The dock task's rounds on fake windows and a fake reader, with a fast clock: what a
// round reads, keeps, places, publishes and hides, and the start of the hook thread.
#include "dock/dock_task.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/core.hpp"
#include "dock/dock_view.hpp"
#include "window_auftrag/tables.hpp"
#include "support/fake_reader.hpp"
#include "support/fake_windows.hpp"
#include "support/test_support.hpp"
#include "support/text.hpp"

namespace brelvano::testing {
namespace {

constexpr ForeignWindow BOOKING = 0x100;
constexpr ForeignWindow OTHER = 0x300;
constexpr std::uint64_t DOCK = 0x500001;

DocumentsReading reading_of(std::string auftrag, std::vector<std::string> descriptions = {"Rechnung"}) {
  DocumentsReading r{std::move(auftrag), {}, {10, 276, 900, 240}, Rect{442, 526, 150, 28}, BOOKING, {0, 0, 1000, 700}};
  for (auto& d : descriptions) r.documents.push_back({"Rechnung", "R-1", d, "05.02.2025", false});
  return r;
}

class DockRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    t.pair();
    t.core->programs.lock()->statuses[0].installed = true;
    windows->put(BOOKING, {u"SunAwtFrame", u"myJACK 7.4 - Auftrag", ScreenRect{0, 0, 1000, 700}, {}});
    windows->put(OTHER, {u"Gedit", u"Notizen", ScreenRect{0, 0, 500, 500}, {}});
    windows->set_foreground(BOOKING);
    t.core->foreign_windows = [w = windows] { return w; };
  }

  void round() {
    t.run(dock_round(t.core, windows.get()));
    t.app->run_posted();  // placements and hides happen on the UI thread
  }

  std::size_t dock_events() { return t.app->payloads("dock").size(); }
  std::size_t count_in_log(std::string_view start) {
    std::size_t n = 0;
    for (auto& line : t.app->window_log()) n += line.starts_with(start);
    return n;
  }

  TempDir dir;
  LogCapture log;
  TestCore t{dir / "data", 0.01};
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  FakeReader reader{t.core->window_reader};
};

TEST_F(DockRounds, AReadingIsPlacedEveryRoundAndPublishedWhenItChanged) {
  reader.answer_documents(reading_of("4711"));
  round();
  EXPECT_EQ(t.core->dock->lock()->reading, reading_of("4711"));
  EXPECT_EQ(count_in_log("place dock"), 1u);
  EXPECT_EQ(dock_events(), 1u);

  t.core->dock->lock()->fitted_height = 150;
  round();  // the same reading
  EXPECT_EQ(count_in_log("place dock"), 2u);
  EXPECT_EQ(dock_events(), 1u);
  EXPECT_EQ(t.core->dock->lock()->fitted_height, 150);

  auto moved = reading_of("4711");
  moved.slot->x += 10;  // any field counts
  reader.answer_documents(moved);
  round();
  EXPECT_EQ(dock_events(), 2u);
  EXPECT_FALSE(t.core->dock->lock()->fitted_height);
}

// A file of the trip with the content of a PDF the dock took for a row (a copy of it
// added by hand) is that row's document: a reading ties the file to the row and the
// trip stores the tie, so that the row still reads kept after a restart, when the PDFs
// taken in this run are forgotten.
TEST_F(DockRounds, AReadingStoresTheRowAFilesContentProvesItIs) {
  auto shown = reading_of("4711");
  RowMark invoice = row_mark("4711", document_rows(shown.documents).at(0));
  const std::string key(64, 'a');
  write_file(*booking_copy_path(t.core->data_dir, key), "%PDF-1.4 a copy");
  t.core->booking.with([&](Booking& booking) {
    booking.files.push_back({.id = "f1", .file_name = "Rechnung.pdf", .state = BookingFileState::ready, .sha256 = key});
  });
  t.core->dock->with([&](DockState& dock) { dock.taken.push_back({invoice, key}); });
  reader.answer_documents(shown);
  round();

  Booking after_restart = load_booking(t.core->data_dir);
  ASSERT_EQ(after_restart.files.size(), 1u);
  EXPECT_EQ(after_restart.files[0].row, invoice);
  DockState dock;  // nothing taken yet in the new run
  dock.reading = shown;
  EXPECT_TRUE(dock_view_of(dock, after_restart).documents.at(0).kept);
}

TEST_F(DockRounds, AnotherOrderResetsTheChoiceButAReadingAfterAHideDoesNot) {
  auto chosen = [&] {
    t.core->dock->with([](DockState& dock) {
      dock.open = true;
      dock.fitted_height = 150;
      dock.phase = DockPhase::failed;
      dock.message = "Das hat nicht geklappt.";
    });
  };
  auto in_another_window = reading_of("4711");
  in_another_window.frame = BOOKING + 1;
  for (const auto& [what, next] : std::vector<std::pair<std::string, DocumentsReading>>{
           {"another order", reading_of("4712")},
           {"the same order in another window", in_another_window},
       }) {
    reader.answer_documents(reading_of("4711"));
    round();
    chosen();
    reader.answer_documents(next);
    round();
    auto dock = t.core->dock->copy();
    EXPECT_FALSE(dock.open) << what;
    EXPECT_FALSE(dock.fitted_height) << what;
    EXPECT_EQ(dock.phase, DockPhase::idle) << what;
    EXPECT_FALSE(dock.message) << what;
    EXPECT_EQ(dock.reading, next) << what;
  }

  // The user went to another program for a round: the order is forgotten, the stop
  // message and its open list stay, and come back on the next order.
  chosen();
  windows->set_foreground(OTHER);
  round();
  EXPECT_FALSE(t.core->dock->lock()->reading);
  EXPECT_TRUE(t.core->dock->lock()->open);
  windows->set_foreground(BOOKING);
  reader.answer_documents(reading_of("4713"));
  round();
  auto dock = t.core->dock->copy();
  EXPECT_TRUE(dock.open);
  EXPECT_EQ(dock.phase, DockPhase::failed);
  EXPECT_EQ(dock.reading->auftrag, "4713");
}

TEST_F(DockRounds, ChangedAndNoAnswerChangeNothingOtherFailuresHideTheDock) {
  reader.answer_documents(reading_of("4711"));
  round();
  t.app->clear_events();
  for (DocumentsFailure failure : {DocumentsFailure::changed, DocumentsFailure::no_answer}) {
    reader.answer_documents(std::unexpected(failure));
    round();
    EXPECT_TRUE(t.core->dock->lock()->reading) << failure_name(failure);
    EXPECT_EQ(count_in_log("hide dock"), 0u);
    EXPECT_EQ(dock_events(), 0u);
  }

  // An open list stays while the booking program is in front, whatever the failure.
  t.core->dock->lock()->open = true;
  reader.answer_documents(std::unexpected(DocumentsFailure::dialog));
  round();
  EXPECT_TRUE(t.core->dock->lock()->reading);

  t.core->dock->lock()->open = false;
  round();
  EXPECT_FALSE(t.core->dock->lock()->reading);
  EXPECT_EQ(count_in_log("hide dock"), 1u);
  EXPECT_EQ(dock_events(), 1u);
  EXPECT_EQ(t.core->dock_geometry->copy().display, DockDisplay::hidden);

  // A reading without a place for the button cannot be shown either.
  auto no_slot = reading_of("4711");
  no_slot.slot.reset();
  reader.answer_documents(no_slot);
  round();
  EXPECT_FALSE(t.core->dock->lock()->reading);
}

TEST_F(DockRounds, UnpairedTheDockHidesEvenWithItsListOpenAndForgetsWhatItShowed) {
  reader.answer_documents(reading_of("4711"));
  round();
  t.core->dock->with([](DockState& dock) {
    dock.open = true;
    dock.phase = DockPhase::failed;
    dock.message = "Das hat nicht geklappt.";
  });
  set_device_token(*t.core, std::nullopt);
  round();
  auto dock = t.core->dock->copy();
  EXPECT_FALSE(dock.reading);
  EXPECT_FALSE(dock.open);
  EXPECT_EQ(dock.phase, DockPhase::idle);
  EXPECT_FALSE(dock.message);
  EXPECT_EQ(count_in_log("hide dock"), 1u);
  EXPECT_EQ(dock_events(), 2u);
  round();  // nothing more to drop
  EXPECT_EQ(dock_events(), 2u);
  EXPECT_EQ(reader.documents_requests(), 1u);

  // Paired again, the order comes back as a closed button.
  t.pair();
  round();
  EXPECT_TRUE(t.core->dock->lock()->reading);
  EXPECT_FALSE(t.core->dock->lock()->open);
}

TEST_F(DockRounds, NothingHappensWhileAHandOverRuns) {
  reader.answer_documents(reading_of("4711"));
  round();
  std::size_t asked = reader.documents_requests();
  for (DockPhase busy : {DockPhase::collecting, DockPhase::sending}) {
    t.core->dock->lock()->phase = busy;
    windows->set_foreground(OTHER);
    round();
    EXPECT_TRUE(t.core->dock->lock()->reading);
    EXPECT_EQ(reader.documents_requests(), asked);
    EXPECT_EQ(count_in_log("hide dock"), 0u);
  }
}

TEST_F(DockRounds, ItReadsOnlyForAPairedComputerWithTheSettingOnAndTheProgramFound) {
  reader.answer_documents(reading_of("4711"));
  struct Case {
    std::string what;
    std::function<void(Core&)> make;
  };
  for (const Case& c : std::vector<Case>{
           {"setting off", [](Core& core) { core.state.lock()->settings.window_auftrag = false; }},
           {"not paired", [](Core& core) { set_device_token(core, std::nullopt); }},
           {"program not found", [](Core& core) { core.programs.lock()->statuses[0].installed = false; }},
       }) {
    TempDir other_dir;
    TestCore other{other_dir / "data", 0.01};
    other.pair();
    other.core->programs.lock()->statuses[0].installed = true;
    c.make(*other.core);
    FakeReader other_reader{other.core->window_reader};
    other_reader.answer_documents(reading_of("4711"));
    other.run(dock_round(other.core, windows.get()));
    EXPECT_EQ(other_reader.documents_requests(), 0u) << c.what;
    EXPECT_FALSE(other.core->dock->lock()->reading) << c.what;
  }
}

TEST_F(DockRounds, TheBookingProgramIsInFrontByItsClassAndTitleOrThroughTheDock) {
  struct Case {
    std::u16string class_name;
    std::u16string title;
    bool in_front;
  };
  for (const Case& c : std::vector<Case>{
           {u"SunAwtFrame", u"myJACK 7.4 - Auftrag", true},
           {u"SunAwtFrame", u"Bewotec MYJACK", true},
           {u"SunAwtFrame", u"Auftrag", false},
           {u"SunAwtDialog", u"myJACK", false},
           {u"sunawtframe", u"myJACK", false},
       }) {
    windows->put(0x400, {c.class_name, c.title, ScreenRect{0, 0, 10, 10}, {}});
    windows->set_foreground(0x400);
    EXPECT_EQ(myjack_in_front(*t.core, windows.get()), c.in_front) << utf16_to_utf8(c.title);
  }
  windows->set_foreground(0);
  EXPECT_FALSE(myjack_in_front(*t.core, windows.get()));
  EXPECT_FALSE(myjack_in_front(*t.core, nullptr));

  // The user clicked into the dock: it is in front while it is shown.
  windows->set_foreground(DOCK);
  EXPECT_FALSE(myjack_in_front(*t.core, windows.get()));
  t.core->dock_geometry->with([](DockGeometry& g) {
    g.dock_window = DOCK;
    g.display = DockDisplay::list_open;
  });
  EXPECT_TRUE(myjack_in_front(*t.core, windows.get()));
}

TEST_F(DockRounds, AWakeUpHasTheTaskReadAfterItsDelay) {
  TempDir real_dir;
  TestCore real{real_dir / "data", 1.0};  // the delay is told from an immediate read in real time
  kept_cores().push_back(real.core);
  real.pair();
  real.core->programs.lock()->statuses[0].installed = true;
  real.core->foreign_windows = [w = windows] { return w; };
  FakeReader real_reader{real.core->window_reader};
  real_reader.answer_documents(reading_of("4711"));
  real.core->runtime->spawn("run_dock", run_dock(real.core));
  ASSERT_TRUE(eventually([&] { return real_reader.documents_requests() >= 1; }));
  auto woken = std::chrono::steady_clock::now();
  real.core->dock_wake.raise();  // as the hooks do after a click into the booking window
  ASSERT_TRUE(eventually([&] { return real_reader.documents_requests() >= 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - woken, DOCK_WAKE_DELAY);
}

TEST_F(DockRounds, TheHookThreadStartsOnceItCanAndWhatIsMissingIsLoggedOnce) {
  struct Case {
    std::string what;
    int unreachable;  // how often the desktop cannot be reached first
    std::optional<std::string> refused;
    std::optional<std::string> no_buttons;
    std::string warning;  // logged once; empty: none
  };
  constexpr std::string_view NO_HOOK_THREAD = "dock: no hook thread (";
  constexpr std::string_view NO_MOUSE_HOOK = "dock: no mouse hook (";
  auto count = [&](std::string_view what) { return occurrences(log.text(), what); };
  for (const Case& c : std::vector<Case>{
           {"everything there", 0, {}, {}, ""},
           {"the X server out of reach at first", 3, {}, {}, "dock: no hook thread (no connection to the X server)"},
           {"the hooks refused at first", 0, "no second X connection", {},
            "dock: no hook thread (no second X connection)"},
           {"no mouse hook", 0, {}, "the X server has no RECORD extension",
            "dock: no mouse hook (the X server has no RECORD extension)"},
       }) {
    std::size_t threads_before = count(NO_HOOK_THREAD), mice_before = count(NO_MOUSE_HOOK);
    TempDir other_dir;
    TestCore other{other_dir / "data", 0.01};
    kept_cores().push_back(other.core);
    auto desktop = std::make_shared<FakeWindows>();
    desktop->refuse_hooks(c.refused);
    desktop->no_button_presses(c.no_buttons);
    auto tries = std::make_shared<std::atomic<int>>(0);
    other.core->foreign_windows = [desktop, tries, c]() -> std::shared_ptr<ForeignWindows> {
      return tries->fetch_add(1) < c.unreachable ? nullptr : desktop;
    };
    other.core->runtime->spawn("run_dock", run_dock(other.core));
    if (!c.warning.empty()) {
      ASSERT_TRUE(eventually([&] { return log.text().find(c.warning) != std::string::npos; })) << c.what;
    }
    // Tried again in later rounds until the hooks run.
    ASSERT_TRUE(eventually([&] { return *tries > c.unreachable; })) << c.what;
    desktop->refuse_hooks(std::nullopt);
    // The task keeps the hooks a moment after they started.
    ASSERT_TRUE(eventually([&] {
      return other.core->dock_hooks.with([](auto& hooks) { return hooks != nullptr; });
    })) << c.what;
    EXPECT_EQ(desktop->hooks_started(), 1) << c.what;
    EXPECT_EQ(count(NO_HOOK_THREAD) - threads_before, c.warning.starts_with(NO_HOOK_THREAD) ? 1u : 0u) << c.what;
    EXPECT_EQ(count(NO_MOUSE_HOOK) - mice_before, c.warning.starts_with(NO_MOUSE_HOOK) ? 1u : 0u) << c.what;
  }
}

TEST_F(DockRounds, TheTaskStartsTheHooksOnceAndRoundsOnItsTimer) {
  kept_cores().push_back(t.core);  // never-ending tasks keep their Core
  reader.answer_documents(reading_of("4711"));
  t.core->runtime->spawn("run_dock", run_dock(t.core));
  ASSERT_TRUE(eventually([&] { return reader.documents_requests() >= 2; }));
  t.core->runtime->spawn("run_dock", run_dock(t.core));
  ASSERT_TRUE(eventually([&] { return reader.documents_requests() >= 4; }));
  EXPECT_EQ(windows->hooks_started(), 1);
  EXPECT_TRUE(t.core->dock_hooks.with([](auto& hooks) { return hooks != nullptr; }));
}

}  // namespace
}  // namespace brelvano::testing
