/*
 * Checks how the main window is opened, shown and watched, on a test core whose clock runs ten
 * times faster than real time. Each test opens the window with open_main_window, then either sends
 * commands through the command table with call, or runs posted UI work with pump so that the paint
 * watch's delayed checks fire. main_window_generation and painted_generation are process-wide, so
 * SetUp zeroes them before each test. Within a test the first counts open attempts, failed ones
 * too, and the second takes the generation that show_window reports as painted.
 */
#include "app/main_window.hpp"

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using testing::TempDir;
using testing::TestCore;
using namespace std::chrono_literals;

// The program's 1.5 s and 15 s pass in 150 ms and 1.5 s here: room enough for a loaded
// machine between opening the window and the page's report.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    main_window_generation = 0;
    painted_generation = 0;
  }
  // Runs what the watch posts to the UI thread until `real` has passed.
  void pump(std::chrono::milliseconds real) {
    auto end = std::chrono::steady_clock::now() + real;
    // The last run_posted after the loop runs work posted during the final sleep, so a post just
    // before the deadline still counts.
    while (std::chrono::steady_clock::now() < end) {
      t.app->run_posted();
      std::this_thread::sleep_for(2ms);
    }
    t.app->run_posted();
  }
  void call(std::string_view name) {
    // Sends the command as the main window would, with an empty JSON object as arguments; text
    // answers are collected in answers and JSON replies are dropped.
    invoke_handler(command_table(), t.app, CommandCall{std::string(name), nlohmann::json::object(), "main"},
                   Reply{[this](std::string text) { answers.push_back(text); }, [](nlohmann::json) {}});
  }
  TempDir dir;
  // Declared after dir, so the folder exists before the core and, since members are destroyed in
  // reverse order, outlives it.
  TestCore t{dir.path(), 0.1};
  testing::LogCapture log;
  std::vector<std::string> answers;
};

TEST_F(MainWindow, IsCreatedHiddenWithItsSettings) {
  open_main_window(*t.app);
  auto spec = t.app->window_spec("main");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->page, "index.html");
  EXPECT_EQ(spec->title, "Brelvano Voravez");
  EXPECT_EQ(std::make_tuple(spec->width, spec->height, spec->min_width, spec->min_height),
            std::make_tuple(460, 680, 400, 560));
  EXPECT_FALSE(spec->visible);
  EXPECT_EQ(spec->background, 0xfbf9f6ffu);
  EXPECT_EQ(main_window_generation.load(), 1u);
  EXPECT_GT(t.core->last_window_use.load(), 0);
}

TEST_F(MainWindow, APageThatReportsInTimeIsShownWithoutLines) {
  open_main_window(*t.app);
  call("show_window");
  EXPECT_EQ(answers, std::vector<std::string>{"null"});
  // 1700 ms of real time is 17 s of program time, so both the 1.5 s and the 15 s checks have run.
  pump(1700ms);  // past 15 s
  EXPECT_EQ(painted_generation.load(), 1u);
  EXPECT_EQ(t.app->is_visible("main"), true);
  EXPECT_EQ(log.text().find("slow to paint"), std::string::npos);
  EXPECT_EQ(log.text().find("first frame"), std::string::npos);
}

TEST_F(MainWindow, APageThatNeverPaintsIsShownThenWarned) {
  open_main_window(*t.app);
  pump(300ms);  // past 1.5 s of program time
  EXPECT_EQ(t.app->is_visible("main"), true);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::window][INFO] the page is slow to paint, window shown before it"),
            std::string::npos);
  EXPECT_EQ(log.text().find("first frame"), std::string::npos);
  pump(1500ms);  // past 15 s
  EXPECT_NE(log.text().find("[brelvano_connect_lib::window][WARN] the page did not report its first frame"),
            std::string::npos);
}

TEST_F(MainWindow, AReopenedWindowSilencesTheOldWatch) {
  // Closing and reopening makes generation 2, which show_window then reports; the watch started
  // for generation 1 must not warn, even though nothing was ever reported for it.
  open_main_window(*t.app);
  t.app->close_window("main");
  open_main_window(*t.app);
  call("show_window");
  pump(1700ms);  // past 15 s
  EXPECT_EQ(main_window_generation.load(), 2u);
  EXPECT_EQ(log.text().find("first frame"), std::string::npos);
}

TEST_F(MainWindow, OpeningAnExistingWindowRestoresItAndStartsNoWatch) {
  open_main_window(*t.app);
  t.app->set_minimised("main", true);
  open_main_window(*t.app);
  // The second open finds the window and only unminimises and shows it: one create, and the
  // generation stays at 1.
  EXPECT_EQ(t.app->window_log(), (std::vector<std::string>{"create main", "unminimize main", "show main"}));
  EXPECT_EQ(main_window_generation.load(), 1u);
}

TEST_F(MainWindow, AFailedCreationIsLoggedAndCountsAsAnAttempt) {
  t.app->fail_window_creation("no display");
  open_main_window(*t.app);
  EXPECT_NE(log.text().find("[ERROR] window could not be opened: no display"), std::string::npos);
  EXPECT_EQ(main_window_generation.load(), 1u);
  t.app->fail_window_creation(std::nullopt);
  open_main_window(*t.app);
  EXPECT_EQ(main_window_generation.load(), 2u);
}

TEST_F(MainWindow, BeforeSetupTheWindowOpensWithoutNotingUse) {
  // With nothing managed, as before setup, the window still opens but last_window_use stays at its
  // zero.
  t.app->manage(nullptr);
  open_main_window(*t.app);
  EXPECT_TRUE(t.app->window_exists("main"));
  EXPECT_EQ(t.core->last_window_use.load(), 0);
}

TEST_F(MainWindow, OnlyTheMainWindowsActivityCountsAsUse) {
  note_window_activity(*t.app, "dock", WindowEvent::moved);
  note_window_activity(*t.app, "main", WindowEvent::destroyed);
  note_window_activity(*t.app, "main", WindowEvent::close_requested);
  // Events of another window, and main's destroyed and close_requested, leave the time of use
  // untouched.
  EXPECT_EQ(t.core->last_window_use.load(), 0);
  for (auto event : {WindowEvent::resized, WindowEvent::moved, WindowEvent::focused, WindowEvent::unfocused,
                     WindowEvent::drag_enter, WindowEvent::drag_over, WindowEvent::drag_drop, WindowEvent::drag_leave}) {
    // Reset before each event, so that every event in the list must set the time on its own.
    t.core->last_window_use = 0;
    note_window_activity(*t.app, "main", event);
    EXPECT_GT(t.core->last_window_use.load(), 0) << static_cast<int>(event);
  }
}

TEST_F(MainWindow, AFailedPostIsLogged) {
  t.app->fail_posts("loop ended");
  run_on_main_thread(t.app, [](AppHandle& app) { open_main_window(app); });
  // When posting to the main thread fails, its error text is logged under the window target with a
  // "window:" prefix.
  EXPECT_NE(log.text().find("[brelvano_connect_lib::window][ERROR] window: loop ended"), std::string::npos);
}

TEST_F(MainWindow, WindowUsedAndQuitApp) {
  call("window_used");
  EXPECT_GT(t.core->last_window_use.load(), 0);
  call("quit_app");
  EXPECT_EQ(t.app->exit_code(), 0);
  // The single "null" is window_used's answer.
  EXPECT_EQ(answers, std::vector<std::string>{"null"});  // quit_app gets no answer
}

TEST_F(MainWindow, CommandNamesAreExact) {
  for (std::string_view name : {"Show_window", "showWindow", "show_window ", "quit"})
    EXPECT_FALSE(invoke_handler(command_table(), t.app, CommandCall{std::string(name)}, Reply{})) << name;
}

}  // namespace
}  // namespace brelvano
