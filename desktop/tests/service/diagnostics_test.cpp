/*
 * Tests the diagnostics feature: when a daily report is due, what the report holds, how it is
 * sent, and how repeated requests are batched. `DiagnosticsTest` points the home, temp and
 * app-data variables at a temporary tree and clears the program-files ones. `seed()` then fills
 * settings, queue and program status, and `expected_report()` gives the exact JSON that state must
 * produce. Each fixture test must call `start()` before `seed()`, since `seed` writes into `core`.
 * Most tests also pair with the fake service first so that reports are actually posted.
 */
#include "service/diagnostics.hpp"

#include <gtest/gtest.h>

#include "service_fixture.hpp"
#include "support/time.hpp"

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;

TEST(Diagnostics, DueOnceADay) {
  const std::int64_t now = 1'741'064'767'000;  // 2025-03-04T05:06:07Z
  // Each case pairs a stored last-sent time with whether a report is due. A missing, empty or
  // unparseable value counts as due. Exactly 24 h before `now` is due, while one second or one
  // minute later is not. The case with a +02:00 offset shows that offsets are read. A time after
  // `now` is not due.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true},
      {"", true},
      {"kaputt", true},
      {"2025-03-03T05:06:07Z", true},
      {"2025-03-03T05:06:08Z", false},
      {"2025-03-03T05:07:07Z", false},
      {"2025-03-01T00:00:00+02:00", true},
      {"2025-03-04T06:00:00Z", false},
  };
  for (const auto& [last, due] : cases) EXPECT_EQ(diagnostics_due(last, now), due) << last.value_or("(none)");
}

class DiagnosticsTest : public ServiceFixture {
 protected:
  TempDir places;
  ScopedEnv home{"HOME", (places / "home").string()};
  ScopedEnv temp{"TMPDIR", (places / "tmp").string()};
  ScopedEnv appdata{"APPDATA", (places / "appdata").string()};
  ScopedEnv program_files{"PROGRAMFILES", std::nullopt};
  ScopedEnv program_files_x86{"PROGRAMFILES(X86)", std::nullopt};
  ScopedEnv local_appdata{"LOCALAPPDATA", std::nullopt};

  void seed() {
    for (auto folder : {"home", "tmp", "appdata/Bewotec/tmp", "appdata/Bewotec/myjack", "own"})
      std::filesystem::create_directories(places / folder);
    std::string tmp = (places / "tmp").string();
    core->state.with([&](StoreState& s) {
      Settings& settings = s.settings;
      settings.paused = true;
      settings.window_auftrag = true;
      settings.bridge_restart = true;
      // The expected report shows how these values are used: 12, 7, 5, 6 and 1 become pdfSeen,
      // recognized, unrecognized, sent and failed. The last three, 3, 2 and 5, feed the "2 von 3 …
      // 5 Reisecontainer" note.
      settings.stats = Stats{12, 7, 5, 6, 1, 3, 2, 5};
      // Only the tmp entry turns into a note in the expected report; "/elsewhere" adds nothing.
      settings.folder_stats = {{tmp + "/", {4, 3, 2}}, {"/elsewhere", {9, 9, 9}}};
      settings.watch_folders = {(places / "own").string(), (places / "missing").string()};
      // Two queued entries become the report's "pending": 2.
      s.queue.resize(2);
    });
    // A fresh scan that found the booking program installed; no new scan within the test.
    core->programs.with([&](ProgramStatus& p) {
      // A scan time a day ahead of the steady clock keeps the scan counted as fresh.
      p.scanned_at = core->clock->steady_now() + 24h;
      p.statuses = {SourceStatus{std::nullopt, (places / "appdata/Bewotec/myjack").string(), true, false}};
    });
  }

  // `rec::dump_sorted` orders keys, so this string lists them alphabetically. Doubled braces are
  // literal braces for `fmt`. `os` is quoted, or `null` when `os_long_name` yields nothing. The
  // built-in folders come from APPDATA, TMPDIR and HOME under `places`, and the own folders follow
  // in the order they were listed, including the missing one.
  std::string expected_report() {
    std::string p = places.path().string();
    auto os = os_long_name();
    return fmt::format(
        R"x({{"appVersion":"1.1.7","arch":"x86_64","counts":{{"failed":1,"pdfSeen":12,"pending":2,"recognized":7,)x"
        R"x("sent":6,"unrecognized":5}},"notes":["Vorgang erkennen: an, Neustart des Buchungsprogramms steht aus, )x"
        R"x(2 von 3 Dokumenten aus einem Vorgang mit Auftrag, 5 Reisecontainer gelesen","{p}/tmp/: 4 gesehen, )x"
        R"x(3 erkannt, 2 gesendet"],"osVersion":{os},"paused":true,"platform":"linux","sources":[{{"id":"myjack",)x"
        R"x("installPath":"{p}/appdata/Bewotec/myjack","installed":true,"label":"myJACK","running":false}}],)x"
        R"x("watchedFolders":[{{"builtIn":true,"exists":true,"origin":"myjack-temp","path":"{p}/appdata/Bewotec/tmp"}},)x"
        R"x({{"builtIn":true,"exists":false,"origin":"watched-folder","path":"{p}/tmp/Bewotec/myjack"}},)x"
        R"x({{"builtIn":true,"exists":false,"origin":"watched-folder","path":"{p}/home/.jackplus/tmp"}},)x"
        R"x({{"builtIn":true,"exists":true,"origin":"system-temp","path":"{p}/tmp"}},)x"
        R"x({{"builtIn":false,"exists":true,"origin":"watched-folder","path":"{p}/own"}},)x"
        R"x({{"builtIn":false,"exists":false,"origin":"watched-folder","path":"{p}/missing"}}]}})x",
        fmt::arg("p", p), fmt::arg("os", os ? "\"" + *os + "\"" : "null"));
  }
};

TEST_F(DiagnosticsTest, TheReportAsSent) {
  start();
  std::string token = pair_with_service();
  seed();
  EXPECT_EQ(rec::dump_sorted(build_diagnostics_report(*core)), expected_report());

  test->run(send_diagnostics(core));
  // `at(0)` fails the test if nothing was posted.
  auto sent = service.requests("POST", api("/diagnostics")).at(0);
  EXPECT_EQ(sent.body, expected_report());
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
  // Reading the file on disk checks that the send time was persisted, not only kept in memory.
  auto stored = rec::parse<Settings>(read_file(dir / "data" / "settings.json"));
  ASSERT_TRUE(stored && stored->last_diagnostics_at);
  EXPECT_TRUE(parse_rfc3339(*stored->last_diagnostics_at));
}

TEST_F(DiagnosticsTest, WhatTheReportLeavesOut) {
  start();
  pair_with_service();
  seed();
  // With `auto_import` off, no folders are reported at all. With `window_auftrag` off, the note
  // says "aus" and drops the pending-restart remark.
  core->state.with([](StoreState& s) {
    s.settings.window_auftrag = false;
    s.settings.auto_import = false;
  });
  auto report = build_diagnostics_report(*core);
  EXPECT_EQ(report["watchedFolders"], rec::Json::array());
  EXPECT_EQ(report["notes"], rec::Json::array({"Vorgang erkennen: aus, 2 von 3 Dokumenten aus einem Vorgang mit "
                                               "Auftrag, 5 Reisecontainer gelesen"}));

  // A default `SourceStatus` is not installed and has no path. With it, the remaining note also
  // vanishes.
  core->programs.lock()->statuses = {SourceStatus{}};
  report = build_diagnostics_report(*core);
  EXPECT_EQ(report["notes"], rec::Json::array());
  EXPECT_EQ(report["sources"][0]["installed"], false);
  EXPECT_EQ(report["sources"][0]["installPath"], nullptr);
}

TEST_F(DiagnosticsTest, FailuresAreOnlyLogged) {
  start();
  seed();
  test->run(send_diagnostics(core));
  EXPECT_TRUE(service.requests().empty()) << "not paired: nothing is sent";

  pair_with_service();
  // A known old stamp makes it visible whether a later send moved it.
  core->state.lock()->settings.last_diagnostics_at = "2025-01-01T00:00:00Z";
  service.script("POST", api("/diagnostics"), Reply::empty(503));
  test->run(send_diagnostics(core));
  // A 503 is only logged at INFO level, and the stamp stays unchanged, so the report stays due.
  EXPECT_NE(log.text().find("[brelvano_connect_lib::diagnostics][INFO] diagnostics not sent: Brelvano Online ist "
                            "gerade nicht erreichbar. Wir versuchen es gleich noch einmal."),
            std::string::npos);
  EXPECT_EQ(core->state.lock()->settings.last_diagnostics_at, "2025-01-01T00:00:00Z");

  service.script("POST", api("/diagnostics"), Reply::empty(401));
  test->run(send_diagnostics(core));
  EXPECT_TRUE(is_paired(*core)) << "a report does not end the pairing";

  service.script("POST", api("/diagnostics"), Reply::json(200, "{}"));
  test->run(send_diagnostics(core));
  EXPECT_NE(core->state.lock()->settings.last_diagnostics_at, "2025-01-01T00:00:00Z");
}

TEST_F(DiagnosticsTest, TransfersShareOneReportAMinute) {
  // A minute is 3 s here: the 12 s of program time the bounds leave are 0.6 s real, room
  // for a loaded machine.
  const double scale = 0.05;
  // With scale 0.05, one program second is 0.05 s real, and `program_seconds` divides by the scale
  // to convert back. For example, 3 s real becomes 60 program seconds.
  start(scale);
  core->api.request_timeout = 2s;
  pair_with_service();
  seed();
  auto program_seconds = [&](auto a, auto b) { return std::chrono::duration<double>(b - a).count() / scale; };

  schedule_diagnostics(core);
  // The first request sends at once. The nine that follow, one program second apart, fold into a
  // single second report about a minute after the first.
  ASSERT_TRUE(service.wait_for_requests("POST", api("/diagnostics"), 1, 10s));
  for (int i = 0; i < 9; ++i) {
    std::this_thread::sleep_for(core->clock->real(1s));
    schedule_diagnostics(core);
  }
  ASSERT_TRUE(service.wait_for_requests("POST", api("/diagnostics"), 2, 10s));
  // This sleep starts once the second report has arrived, so `asked` comes about 20 program
  // seconds after it.
  std::this_thread::sleep_for(core->clock->real(20s));
  auto sent = service.requests("POST", api("/diagnostics"));
  ASSERT_EQ(sent.size(), 2u) << "ten transfers, two reports";
  double gap = program_seconds(sent[0].received, sent[1].received);
  EXPECT_GE(gap, 50.0);
  EXPECT_LE(gap, 72.0);

  // 20 s after a job started sending, the next transfer's report waits the remaining 40 s.
  auto asked = std::chrono::steady_clock::now();
  schedule_diagnostics(core);
  ASSERT_TRUE(service.wait_for_requests("POST", api("/diagnostics"), 3, 10s));
  sent = service.requests("POST", api("/diagnostics"));
  EXPECT_GE(program_seconds(sent[1].received, sent[2].received), 50.0);
  EXPECT_LE(program_seconds(sent[1].received, sent[2].received), 72.0);
  EXPECT_LE(program_seconds(asked, sent[2].received), 52.0) << "the remaining time, not a full minute";
  // A long quiet spell must produce no further report.
  std::this_thread::sleep_for(core->clock->real(100s));
  EXPECT_EQ(service.requests("POST", api("/diagnostics")).size(), 3u);
}

}  // namespace
}  // namespace brelvano::testing
