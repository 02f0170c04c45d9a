/*
 * Tests the desktop start-up routine against fakes for the tray, notifier, package, credential
 * store and UI thread, checking what setup writes, what it starts and in which order. Recording
 * tasks stand in for the real startup tasks and write into a shared Journal. The first of them
 * also records whether the desktop entries, the kept watcher and the autostart entry already
 * existed when tasks began. The tasks run on the fixture's runtime rather than the test thread, so
 * tests poll the journal with wait_until before comparing. Work posted to the UI thread waits
 * until run_posted runs it, so tests can check state both before and after the window opens.
 */
#include "app/setup.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/autostart.hpp"
#include "app/core.hpp"
#include "support/desktop_fakes.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the fakes saw, in the order they saw it.
struct Journal {
  // Tasks add lines from runtime threads while the test thread copies them, so both go through
  // this mutex.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a snapshot taken under the lock, so the test can inspect it while tasks keep adding.
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Recording tasks in place of the long-running loops; the first one notes what
// setup had done by the time the tasks started.
Task<> nothing_to_do() { co_return; }

// Recording tasks in place of the long-running loops, noted when setup starts them;
// the first one also notes what setup had done by then.
std::vector<StartupTask> recording_tasks(const std::shared_ptr<Journal>& journal, testing::DesktopFixture& fx) {
  // Keeps each real task's name and order and replaces only its body, so setup starts exactly the
  // tasks it would start in the program.
  std::vector<StartupTask> tasks;
  for (const auto& task : startup_tasks()) {
    std::string name(task.name);
    // The fixture is captured by reference, so it must outlive every task that setup starts.
    tasks.push_back({task.name, [journal, name, &fx](std::shared_ptr<Core> core) {
                       // Only upload_queue_loop checks what setup has done so far;
                       // RunsItsStepsInOrder expects these three lines right after the tray's two,
                       // which holds when this task runs first.
                       if (name == "upload_queue_loop") {
                         journal->add(fs::exists(fx.home / "data" / "applications" / "live.brelvano.connect.desktop")
                                          ? "entries written"
                                          : "entries missing");
                         journal->add(core->watcher.copy() ? "watcher kept" : "no watcher");
                         journal->add(fs::exists(fx.home / "config" / "autostart" / "live.brelvano.connect.desktop")
                                          ? "autostart entry"
                                          : "no autostart entry");
                       }
                       // The name goes in after the checks, so a task's state lines come before
                       // its own name in the journal.
                       journal->add(name);
                       // The body finishes at once, so no loop stays running after the test.
                       return nothing_to_do();
                     }});
  }
  return tasks;
}

// Runs what was posted to the UI thread, and what that posted in turn.
void run_all_posted(testing::FakeApp& app) {
  // A posted job can post more work, so this repeats until a round runs nothing.
  while (app.run_posted() > 0) {
  }
}

// Task names contain an underscore and the state lines do not, so "upload_queue_loop" is kept and
// "entries written" is dropped.
std::vector<std::string> task_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.find('_') != std::string::npos) out.push_back(line);
  return out;
}

// Polls every 5 ms. It returns false once the limit (5 s by default) has passed, so a wrong count
// fails the ASSERT instead of hanging the test.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(Setup, RunsItsStepsInOrder) {
  testing::LogCapture log;
  testing::DesktopFixture fx;
  auto journal = std::make_shared<Journal>();
  auto services = fx.fake_services(recording_tasks(journal, fx));
  // The fake tray records whether Core already existed and whether the applications folder existed
  // when setup built the tray.
  services.tray = [journal, tray = fx.tray, &fx](std::string_view tooltip, TrayCallbacks callbacks)
      -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
    journal->add(fx.app->core() ? "tray, Core managed" : "tray without Core");
    journal->add(fs::exists(fx.home / "data" / "applications") ? "tray after entries" : "tray before entries");
    tray->tooltip = std::string(tooltip);
    tray->callbacks = std::move(callbacks);
    return tray;
  };
  // Drops events from building the fixture, so the state-changed count below sees only what setup
  // sends.
  fx.app->clear_events();
  // The setting asks for autostart: the entry is there before the tasks start.
  testing::write_file(fx.home / "data" / "live.brelvano.connect" / "settings.json", R"({"autostart": true})");
  // A work copy of a run that ended while it checked a document.
  fs::path leftover = fx.home / "data" / "live.brelvano.connect" / "work" / "0f1e2d3c-4b5a-4697-8877-665544332211.pdf";
  testing::write_file(leftover, "%PDF-1.4");

  // The leftover work copy is already gone when setup returns, so its removal is part of setup
  // itself rather than a task.
  ASSERT_TRUE(fx.setup(LaunchArgs{}, services));
  EXPECT_FALSE(fs::exists(leftover));
  // Six task lines, one per startup task listed below.
  ASSERT_TRUE(wait_until([&] { return task_lines(journal->copy()).size() == 6; }));
  auto lines = journal->copy();
  // The first five lines fix the order: Core exists before the tray, the tray comes before the
  // entries, and the entries, the kept watcher and the autostart entry all exist before the first
  // task starts.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"tray, Core managed", "tray before entries", "entries written", "watcher kept",
                                      "autostart entry"}));
  EXPECT_EQ(task_lines(lines), (std::vector<std::string>{"upload_queue_loop", "heartbeat_loop", "watch_containers",
                                                        "run_dock", "updater_loop", "periodic_refresh_job"}));
  EXPECT_TRUE(fx.core()->tray.lock()->has_value());

  // The first state goes out at the end of setup; the window opens after it.
  EXPECT_EQ(fx.app->payloads("state-changed").size(), 1u);
  // The window is created only by posted work, so nothing opens before run_posted.
  EXPECT_TRUE(fx.app->window_log().empty());
  fx.app->run_posted();
  EXPECT_EQ(fx.app->window_log(), (std::vector<std::string>{"create main"}));
  EXPECT_EQ(fx.tray->entry("status")->text, "Noch nicht eingerichtet");
  // The log tells the same order: the start line, then each task as it starts.
  std::string text = log.text();
  // Each position must be found (no npos) and the positions must be ascending: the start line
  // comes first, then each task's line in start order.
  std::vector<std::size_t> at = {text.find("[brelvano_connect_lib][INFO] Brelvano Voravez 1.1.7 started\n")};
  for (std::string_view task : {"upload_queue_loop", "heartbeat_loop", "watch_containers", "run_dock", "updater_loop",
                                "periodic_refresh_job"})
    at.push_back(text.find(fmt::format("[brelvano_connect_lib][INFO] task {} started\n", task)));
  EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << text;
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
}

TEST(Setup, TheWindowAtStart) {
  struct Case {
    std::string name;
    LaunchArgs launch;
    bool resume_hidden;
    bool paired;
    bool window;
  };
  // A window opens for a plain launch and a link. Autostart, a pairing code on a paired install,
  // and a hidden restart each keep it closed.
  const std::vector<Case> cases = {
      {"no argument", {}, false, false, true},
      {"a link", LaunchArgs{.trip_id = "trip-1"}, false, false, true},
      {"autostart", LaunchArgs{.autostart = true}, false, false, false},
      {"a pairing code", LaunchArgs{.pair_code = "ABC"}, false, true, false},
      {"a hidden restart", {}, true, false, false},
  };
  for (const auto& c : cases) {
    testing::DesktopFixture fx;
    fs::path data = fx.home / "data" / "live.brelvano.connect";
    if (c.resume_hidden) testing::write_file(data / "settings.json", R"({"resumeHidden": true})");
    // Pairing counts only with both an agency in settings and a device token in the credential
    // store.
    if (c.paired) testing::write_file(data / "settings.json", R"({"agency": {"name": "Sonne"}})");
    auto services = fx.fake_services();
    if (c.paired) {
      auto store = std::make_shared<testing::MemoryCredentialStore>();
      store->entries["live.brelvano.connect/device-token"] = "token-1";
      services.credentials = store;
    }
    ASSERT_TRUE(fx.setup(c.launch, services)) << c.name;
    run_all_posted(*fx.app);
    EXPECT_EQ(fx.app->window_exists("main"), c.window) << c.name;
    // resumeHidden works only once: setup clears it both in memory and in settings.json.
    if (c.resume_hidden) {
      EXPECT_FALSE(fx.core()->state.with([](StoreState& s) { return s.settings.resume_hidden; }));
      EXPECT_EQ(testing::read_file(data / "settings.json").find("\"resumeHidden\": true"), std::string::npos)
          << "the flag is cleared on disk too";
    }
  }
}

TEST(Setup, ActsOnTheLaunchsTripLinkAndLogsAnAutostart) {
  testing::LogCapture log;
  testing::DesktopFixture fx;
  // Autostart with a trip link still acts on the link; it only adds "at login" to the start line.
  ASSERT_TRUE(fx.setup(LaunchArgs{.autostart = true, .trip_id = "trip-7"}, fx.fake_services()));
  EXPECT_EQ(fx.core()->trip_to_show.copy(), "trip-7");
  EXPECT_EQ(fx.app->payloads("show-trip").size(), 1u);
  EXPECT_NE(log.text().find("[INFO] Brelvano Voravez 1.1.7 started at login\n"), std::string::npos);
}

// A packaged build leaves out updater_loop, writes neither desktop entries nor a config folder,
// and controls login start through the package's startup task instead.
TEST(Setup, APackagedAppWritesNoEntriesAndStartsNoUpdater) {
  testing::LogCapture log;
  testing::DesktopFixture fx;
  fx.package->packaged = true;
  fx.package->state = StartupState::enabled;
  auto journal = std::make_shared<Journal>();
  ASSERT_TRUE(fx.setup(LaunchArgs{}, fx.fake_services(recording_tasks(journal, fx))));
  ASSERT_TRUE(wait_until([&] { return task_lines(journal->copy()).size() == 5; }));
  EXPECT_EQ(task_lines(journal->copy()), (std::vector<std::string>{"upload_queue_loop", "heartbeat_loop",
                                                                  "watch_containers", "run_dock",
                                                                  "periodic_refresh_job"}));
  EXPECT_FALSE(fs::exists(fx.home / "data" / "applications"));
  EXPECT_FALSE(fs::exists(fx.home / "config"));
  EXPECT_NE(log.text().find("[brelvano_connect_lib][INFO] running as a Store package, updates come from the Store"),
            std::string::npos);
  // The package's task is enabled but the autostart setting is off, so setup switches it off once.
  EXPECT_EQ(fx.package->switches(), (std::vector<bool>{false}))
      << "the setting is off, so the enabled task is switched off";
}

TEST(Setup, FailedRegistrationsAreLoggedAndSetupGoesOn) {
  testing::LogCapture log;
  testing::DesktopFixture fx;
  // A plain file where the applications folder belongs makes both registrations fail. Each logs a
  // warning, and setup still succeeds and publishes one state.
  testing::write_file(fx.home / "data" / "applications", "a file where the folder belongs");
  ASSERT_TRUE(fx.setup(LaunchArgs{}, fx.fake_services()));
  std::string text = log.text();
  EXPECT_NE(text.find("[brelvano_connect_lib::notice][WARN] brelvano-connect: link not registered: "), std::string::npos)
      << text;
  EXPECT_NE(text.find("[brelvano_connect_lib::open_with][WARN] open with: not registered: "), std::string::npos);
  EXPECT_EQ(fx.app->payloads("state-changed").size(), 1u);
}

// A tray error ends setup, and its message is wrapped with a prefix.
TEST(Setup, ATrayThatCannotBeBuiltEndsTheStart) {
  testing::DesktopFixture fx;
  auto services = fx.fake_services();
  services.tray = [](std::string_view, TrayCallbacks) -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
    return std::unexpected(std::string("no icon"));
  };
  auto started = fx.setup(LaunchArgs{}, services);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the tray could not be built: no icon");
}

// The notifier factory receives the link handler. A later click hands it a link that is treated
// like a second launch: the trip is set and the window opens even though the start was an
// autostart.
TEST(Setup, AClickOnANotificationArrivesLikeASecondLaunch) {
  testing::DesktopFixture fx;
  LinkHandler handed_over;
  auto services = fx.fake_services();
  services.notifier = [&](LinkHandler on_click) {
    handed_over = std::move(on_click);
    return std::shared_ptr<Notifier>(fx.notifier);
  };
  ASSERT_TRUE(fx.setup(LaunchArgs{.autostart = true}, services));
  ASSERT_TRUE(handed_over);
  fx.app->clear_events();
  handed_over("brelvano-connect:trip/trip-9");
  run_all_posted(*fx.app);
  EXPECT_EQ(fx.core()->trip_to_show.copy(), "trip-9");
  EXPECT_EQ(fx.app->payloads("show-trip").size(), 1u);
  EXPECT_TRUE(fx.app->window_exists("main"));
}

// At a clock scale of 0.001, 1400 ms gives about 23 passes.
TEST(PeriodicRefresh, DetectsAtOnceThenEveryFifthPassWhileTheWindowExists) {
  // A clock of 0.001: a pass every 60 ms.
  for (bool window : {false, true}) {
    testing::TempDir dir;
    testing::TestCore test{dir / "data", 0.001, dir / "proc"};
    fs::create_directories(dir / "proc");
    if (window) {
      ASSERT_TRUE(test.app->create_window(WindowSpec{.label = "main"}));
    }
    test.runtime->spawn("periodic_refresh_job", periodic_refresh_job(test.core));
    // The job never ends: its Core stays with the stopped runtime, as in the program.
    static auto* kept = new std::vector<std::shared_ptr<Core>>();
    kept->push_back(test.core);
    std::vector<Clock::Instant> scans;
    auto until = std::chrono::steady_clock::now() + 1400ms;
    while (std::chrono::steady_clock::now() < until) {
      auto at = test.core->programs.with([](ProgramStatus& p) { return p.scanned_at; });
      // A new scan is counted only when scanned_at changes, so repeated reads of the same scan are
      // not counted twice.
      if (at && (scans.empty() || scans.back() != *at)) scans.push_back(*at);
      std::this_thread::sleep_for(2ms);
    }
    if (!window) {
      EXPECT_EQ(scans.size(), 1u) << "only the first, forced scan";
      continue;
    }
    // About 23 passes: the first scan, then one each fifth pass (300 ms apart).
    ASSERT_GE(scans.size(), 3u);
    // At most 6 scans: the forced first scan, plus about 23/5 ≈ 4 later ones, plus slack.
    EXPECT_LE(scans.size(), 6u);
    // Gaps are measured in program time and must be at least four intervals, which allows one pass
    // of slack.
    for (std::size_t i = 1; i < scans.size(); ++i)
      EXPECT_GE(scans[i] - scans[i - 1], REFRESH_INTERVAL * (DETECTION_EVERY - 1)) << "program time between scans";
  }
}

}  // namespace
}  // namespace brelvano
