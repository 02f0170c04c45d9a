/*
 * Checks the status heartbeat against the fixture's loopback service. The retry_wait table pins
 * the backoff curve. PollTest scripts a /status reply, runs one poll_status call on an unscaled
 * clock and reads back the in-memory and stored settings, the online flag, last_status_ok, the
 * session hashes and the diagnostics posts. HeartbeatTest runs heartbeat_loop forever on a sped-up
 * clock and turns the gaps between the status requests the service received back into program
 * seconds.
 */
#include "service/heartbeat.hpp"

#include <gtest/gtest.h>

#include "app/lists.hpp"
#include "service/diagnostics.hpp"
#include "service_fixture.hpp"
#include "support/time.hpp"

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;

// Each case is a failure count and the expected seconds: the wait doubles from 30 through 240 and
// is held at 300 from four failures on, so even UINT32_MAX failures still yield the cap.
TEST(Heartbeat, RetryWaitsGrowToTheCap) {
  const std::vector<std::pair<std::uint32_t, std::int64_t>> cases = {
      {0, 30}, {1, 60}, {2, 120}, {3, 240}, {4, 300}, {8, 300}, {9, 300}, {UINT32_MAX, 300}};
  // Streaming the failure count names the failing case in the test output.
  for (auto [failures, seconds] : cases) EXPECT_EQ(retry_wait(failures).count(), seconds) << failures;
}

class PollTest : public ServiceFixture {
 protected:
  std::string token;

  // The Core starts on a real-time clock and is paired before each test, so every poll carries a
  // device token the service accepts.
  void SetUp() override {
    start();
    token = pair_with_service();
    // No report is due unless a test asks for one.
    core->state.lock()->settings.last_diagnostics_at = format_rfc3339(core->clock->now_ms());
  }

  // Runs poll_status to completion through the fixture's await, so the returned PollResult and the
  // state it left behind can be checked right away.
  PollResult poll() { return await(poll_status(core)); }
  void answer_status(const std::string& json) { service.script("GET", api("/status"), Reply::json(200, json)); }
  Settings settings() { return core->state.lock()->settings; }
  // Reads the persisted data/settings.json, so each test can compare what a poll wrote to disk
  // with the copy in memory.
  Settings stored_settings() { return *rec::parse<Settings>(read_file(dir / "data" / "settings.json")); }
};

// Even "{}" is a good poll: online goes from false back to true, last_status_ok is set, the
// settings file is written again with the same content, and no report goes out because SetUp
// stamped last_diagnostics_at.
TEST_F(PollTest, AnEmptyAnswerIsAGoodPoll) {
  core->online = false;
  Settings before = settings();
  answer_status("{}");
  EXPECT_EQ(poll(), PollResult::polled);
  EXPECT_EQ(stored_settings(), before) << "written again, unchanged";
  EXPECT_TRUE(core->online.load());
  EXPECT_TRUE(core->last_status_ok.copy());
  EXPECT_TRUE(service.requests("POST", api("/diagnostics")).empty());
}

// Absent keys keep the stored values, a present object replaces the stored one as a whole, an
// unknown key such as agency2 is ignored, and a null maxFileBytes falls back to
// DEFAULT_MAX_FILE_BYTES.
TEST_F(PollTest, MergesAgencyDeviceAndLimits) {
  core->state.with([](StoreState& s) {
    s.settings.agency = Agency{"Alt", "alt", "https://logo", "a@b.de"};
    s.settings.device = Device{"dev-7", "Alter Name"};
  });
  answer_status(R"({"device":{"name":"Neuer Name"},"limits":{"maxFileBytes":null}})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_EQ(settings().agency, (Agency{"Alt", "alt", "https://logo", "a@b.de"})) << "a missing agency is kept";
  EXPECT_EQ(settings().device, (Device{"dev-7", "Neuer Name"}));
  EXPECT_EQ(settings().max_file_bytes, DEFAULT_MAX_FILE_BYTES);

  answer_status(R"({"agency":{"name":"Neu","slug":"neu"},"device":null,"agency2":{}})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_EQ(settings().agency, (Agency{"Neu", "neu", std::nullopt, std::nullopt})) << "replaced as a whole";
  EXPECT_EQ(stored_settings().agency, settings().agency);

  // With no stored device, the answer's name is taken and the id stays empty.
  core->state.lock()->settings.device.reset();
  answer_status(R"({"device":{"name":"Empfang"}})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_EQ(settings().device, (Device{std::nullopt, "Empfang"}));

  // Each given limit is clamped into MAX_FILE_BYTES_MIN..MAX_FILE_BYTES_MAX. 0 and 1048576 become
  // the minimum, 1048577 is kept as it is, and 67108864 and ten billion both become the maximum.
  const std::vector<std::pair<std::string, std::uint64_t>> limits = {
      {"0", MAX_FILE_BYTES_MIN},           {"1048576", MAX_FILE_BYTES_MIN}, {"1048577", 1048577},
      {"67108864", MAX_FILE_BYTES_MAX},    {"10000000000", MAX_FILE_BYTES_MAX}};
  for (const auto& [given, kept] : limits) {
    // The doubled braces are fmt escapes that yield literal JSON braces around the inserted
    // number.
    answer_status(fmt::format(R"({{"limits":{{"maxFileBytes":{}}}}})", given));
    ASSERT_EQ(poll(), PollResult::polled);
    EXPECT_EQ(settings().max_file_bytes, kept) << given;
  }
}

// Markers are four lists (booking, agency, travel, nonTravel). An answer is only taken when its
// agency list is non-empty, and session_hashes are cleared only when the lists actually change.
TEST_F(PollTest, MarkersNeedTheAgencysOwnList) {
  Markers stored{{"Buchung"}, {"Sonne"}, {"Flug"}, {"Lohn"}};
  core->state.lock()->settings.markers = stored;
  // One hash that must survive unchanged markers and be gone once the markers change.
  core->session_hashes.lock()->push_back("refused-before");

  // The agency list is empty, so the whole markers object is ignored, including the new booking
  // and travel entries.
  answer_status(R"({"markers":{"booking":["Neu"],"agency":[],"travel":["Neu"]}})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_EQ(settings().markers, stored);

  answer_status(R"({"markers":{"booking":["Buchung"],"agency":["Sonne"],"travel":["Flug"],"nonTravel":["Lohn"]}})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_EQ(core->session_hashes.lock()->size(), 1u) << "equal lists keep what was refused";

  // Lists missing from the answer become empty, which makes the markers differ and clears
  // session_hashes.
  answer_status(R"({"markers":{"booking":["Buchung"],"agency":["Sonne","Sonnenschein"]}})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_EQ(settings().markers, (Markers{{"Buchung"}, {"Sonne", "Sonnenschein"}, {}, {}}));
  EXPECT_TRUE(core->session_hashes.lock()->empty());
}

// Each body is unreadable in its own way: a null where an object is expected, a duplicate key, a
// string for a boolean, or an empty body. Each one yields retry and a WARN line, and leaves the
// settings and last_status_ok untouched.
TEST_F(PollTest, UnreadableAnswersAreRetried) {
  Settings before = settings();
  for (std::string body : {R"({"markers":null})", R"({"limits":null})", R"({"agency":{"name":"A"},"agency":{"name":"B"}})",
                           R"({"autoImport":"ja"})", ""}) {
    SCOPED_TRACE(body);
    service.script("GET", api("/status"), Reply::json(200, body));
    // Remembering the log length confines the search to the warning of this body alone.
    std::size_t at = log.text().size();
    EXPECT_EQ(poll(), PollResult::retry);
    EXPECT_NE(log.text().substr(at).find("[brelvano_connect_lib::api][WARN] unexpected answer (200): "),
              std::string::npos);
  }
  EXPECT_EQ(settings(), before);
  EXPECT_FALSE(core->last_status_ok.copy());
}

// The answer with autoImport true and a latestVersion equal to the app's 1.1.7 logs nothing and
// raises no update wake. autoImport false with "v9.0" switches import off, logs it, raises
// update_wake and triggers a diagnostics post. That post is awaited with wait_for_requests rather
// than checked at once.
TEST_F(PollTest, AutomaticImportAndNewerVersions) {
  answer_status(R"({"autoImport":true,"latestVersion":"1.1.7"})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_EQ(log.text().find("automatic import"), std::string::npos);
  EXPECT_FALSE(core->update_wake.pending());

  answer_status(R"({"autoImport":false,"latestVersion":"v9.0"})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_FALSE(settings().auto_import);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::core][INFO] automatic import switched off by the agency"),
            std::string::npos);
  EXPECT_TRUE(core->update_wake.pending());
  // The switch is followed by a report of its own.
  EXPECT_TRUE(service.wait_for_requests("POST", api("/diagnostics"), 1, 5s));

  // Consuming the wake-up makes pending() after the next poll reflect only that poll; "1.1.x" must
  // then raise nothing.
  test->run(core->update_wake.wait());  // takes the pending wake-up
  answer_status(R"({"latestVersion":"1.1.x"})");
  ASSERT_EQ(poll(), PollResult::polled);
  EXPECT_FALSE(core->update_wake.pending());
}

// 403 counts as reachable (online true, polled) but not as a fresh poll (last_status_ok unset),
// and logs the service's sentence. 404/429/500/503 give retry with online unchanged. Only a
// dropped connection clears online. 401 removes the token, the agency and the credential entry.
TEST_F(PollTest, ErrorsByKind) {
  // 403: reachable, but not a fresh poll.
  core->online = false;
  service.script("GET", api("/status"), Reply::empty(403));
  EXPECT_EQ(poll(), PollResult::polled);
  EXPECT_TRUE(core->online.load());
  EXPECT_FALSE(core->last_status_ok.copy());
  EXPECT_NE(log.text().find("[brelvano_connect_lib::heartbeat][WARN] status: Der Zugang Ihres Reisebueros ist derzeit "
                            "gesperrt."),
            std::string::npos);

  // Other refusals and busy answers change nothing.
  for (int status : {404, 429, 500, 503}) {
    service.script("GET", api("/status"), Reply::empty(status));
    EXPECT_EQ(poll(), PollResult::retry) << status;
    EXPECT_TRUE(core->online.load());
  }

  // No connection: unreachable.
  service.script("GET", api("/status"), Reply::drop(), 2);
  EXPECT_EQ(poll(), PollResult::retry);
  EXPECT_FALSE(core->online.load());

  // 401: back to setup.
  service.script("GET", api("/status"), Reply::empty(401));
  EXPECT_EQ(poll(), PollResult::unpaired);
  EXPECT_FALSE(device_token(*core));
  EXPECT_FALSE(settings().agency);
  EXPECT_TRUE(test->credentials->entries.empty());

  // Without a token nothing is asked.
  std::size_t asked = service.requests().size();
  EXPECT_EQ(poll(), PollResult::unpaired);
  EXPECT_EQ(service.requests().size(), asked);
}

// The reply is delayed 400 ms so the pairing can be forgotten while it is in flight. The late
// answer must be dropped, not merged into memory or settings.json, and last_status_ok must stay
// unset.
TEST_F(PollTest, AnAnswerForAPairingThatIsGoneIsDropped) {
  // Unpaired while the answer is on its way: the old agency must not come back.
  service.script("GET", api("/status"), Reply::json(200, R"({"agency":{"name":"Alte Agentur"}})").after(400ms));
  auto polling = std::async(std::launch::async, [&] { return poll(); });
  ASSERT_TRUE(service.wait_for_requests("GET", api("/status"), 1, 5s));
  forget_pairing(*core);
  EXPECT_EQ(polling.get(), PollResult::unpaired);
  EXPECT_FALSE(settings().agency);
  EXPECT_FALSE(stored_settings().agency);
  EXPECT_FALSE(core->last_status_ok.copy());

  // Paired again meanwhile: the new agency stays.
  test->pair(service.issue_token(), "Alte Agentur");
  service.script("GET", api("/status"), Reply::json(200, R"({"agency":{"name":"Alte Agentur"},"autoImport":false})").after(400ms));
  auto second = std::async(std::launch::async, [&] { return poll(); });
  // The count is 2 because the first round's request is still recorded.
  ASSERT_TRUE(service.wait_for_requests("GET", api("/status"), 2, 5s));
  std::string fresh = service.issue_token();
  set_device_token(*core, fresh);
  core->state.with([](StoreState& s) { s.settings.agency = Agency{"Neue Agentur", {}, {}, {}}; });
  EXPECT_EQ(second.get(), PollResult::unpaired);
  EXPECT_EQ(settings().agency->name, "Neue Agentur");
  EXPECT_TRUE(settings().auto_import);
}

// A report is due when last_diagnostics_at is at least 24 hours old, missing or unparsable. 23h59m
// ago and an hour in the future are not due. A sent report moves the stamp.
TEST_F(PollTest, TheDailyReportGoesOutBeforeThePollReturns) {
  const std::int64_t now = core->clock->now_ms();
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {format_rfc3339(now - (23 * 3600 + 59 * 60) * 1000LL), false},
      {format_rfc3339(now - 86'400'000LL), true},
      {std::nullopt, true},
      {"gestern", true},
      {format_rfc3339(now + 3'600'000LL), false},
  };
  for (const auto& [last, due] : cases) {
    SCOPED_TRACE(last.value_or("(none)"));
    core->state.lock()->settings.last_diagnostics_at = last;
    std::size_t before = service.requests("POST", api("/diagnostics")).size();
    answer_status("{}");
    ASSERT_EQ(poll(), PollResult::polled);
    EXPECT_EQ(service.requests("POST", api("/diagnostics")).size(), before + (due ? 1 : 0));
    if (due) {
      EXPECT_NE(settings().last_diagnostics_at, last);
    }
  }
}

// The heartbeat on a fast clock: the status polls the service saw, as program time.
class HeartbeatTest : public ServiceFixture {
 protected:
  // Program time runs at scale times real time, so at 0.01 a 30-second program wait takes 0.3 real
  // seconds.
  double scale = 0.005;

  void begin(double clock_scale) {
    scale = clock_scale;
    start(scale);
    // Requests get real time to answer however fast the program's clock runs.
    core->api.connect_timeout = 2s;
    core->api.request_timeout = 2s;
    pair_with_service();
    // The stamp is a day ahead so no daily report is posted while the loop runs.
    core->state.lock()->settings.last_diagnostics_at = format_rfc3339(core->clock->now_ms() + 86'400'000LL);
  }

  void run_heartbeat() { spawn_forever("heartbeat", heartbeat_loop(core)); }

  // Program seconds between consecutive status requests.
  std::vector<double> gaps(std::size_t polls) {
    EXPECT_TRUE(service.wait_for_requests("GET", api("/status"), polls, 30s));
    auto requests = service.requests("GET", api("/status"));
    std::vector<double> out;
    for (std::size_t i = 1; i < std::min(polls, requests.size()); ++i)
      out.push_back(std::chrono::duration<double>(requests[i].received - requests[i - 1].received).count() / scale);
    return out;
  }

  // Each wait at least its length, and late by no more than scheduling allows.
  void expect_gaps(const std::vector<double>& seen, const std::vector<double>& expected) {
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // A wait may end up to one program second early, which absorbs clock rounding.
      EXPECT_GE(seen[i], expected[i] - 1.0) << "wait " << i;
      // The late allowance is the larger of 20 seconds and 15 percent: 50 for an expected 30 and
      // 345 for 300.
      EXPECT_LE(seen[i], expected[i] + std::max(20.0, expected[i] * 0.15)) << "wait " << i;
    }
  }

  std::size_t polls() { return service.requests("GET", api("/status")).size(); }

  // Sleeps until `after` has passed since the first good poll's answer.
  void sleep_until_after_good_poll(Clock::Duration after) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!core->last_status_ok.copy() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    auto answered = core->last_status_ok.copy();
    ASSERT_TRUE(answered);
    auto passed = core->clock->steady_now() - *answered;
    if (passed < after) std::this_thread::sleep_for(core->clock->real(after - passed));
  }
};

// Five 503s, then a good reply. The gaps between the six requests follow retry_wait for 0 through
// 4 failures.
TEST_F(HeartbeatTest, FailuresBackOffToTheCap) {
  begin(0.01);  // 20 program seconds of slack are 200 ms of a loaded machine
  service.script("GET", api("/status"), Reply::error(503, "Wartung."), 5);
  run_heartbeat();
  expect_gaps(gaps(6), {30, 60, 120, 240, 300});
  // The 503 body text must not appear in the log.
  EXPECT_EQ(log.text().find("Wartung"), std::string::npos) << "no log line of its own";
}

// The first drop makes the Core unreachable and the next poll follows at once (gap 0). Later drops
// then wait 60, 120, 240 and 300.
TEST_F(HeartbeatTest, BecomingUnreachableWakesTheNextPollAtOnce) {
  begin(0.01);  // 20 program seconds of slack are 200 ms of a loaded machine
  service.script("GET", api("/status"), Reply::drop(), 5);
  run_heartbeat();
  expect_gaps(gaps(6), {0, 60, 120, 240, 300});
}

// After a good poll the next one comes after the full 1800 program seconds.
TEST_F(HeartbeatTest, AGoodPollIsFollowedByTheFullInterval) {
  begin(0.002);
  run_heartbeat();
  expect_gaps(gaps(2), {1800});
}

// A wake 20 program seconds after a good poll causes no request. The next poll still arrives
// between 1799 and 1980 program seconds after the wake.
TEST_F(HeartbeatTest, AWakeWithinAMinuteOfAGoodPollPollsNothing) {
  begin(0.004);
  run_heartbeat();
  sleep_until_after_good_poll(20s);
  auto woken = std::chrono::steady_clock::now();
  core->heartbeat_wake.raise();
  ASSERT_TRUE(service.wait_for_requests("GET", api("/status"), 2, 30s));
  double after_wake =
      std::chrono::duration<double>(service.requests("GET", api("/status"))[1].received - woken).count() / scale;
  EXPECT_GE(after_wake, 1799.0);
  EXPECT_LE(after_wake, 1800.0 + 180.0);
}

// A wake 80 program seconds after a good poll polls within 12 program seconds.
TEST_F(HeartbeatTest, AWakeAfterAMinutePollsAtOnce) {
  begin(0.004);
  run_heartbeat();
  sleep_until_after_good_poll(80s);
  auto woken = std::chrono::steady_clock::now();
  core->heartbeat_wake.raise();
  ASSERT_TRUE(service.wait_for_requests("GET", api("/status"), 2, 5s));
  double after_wake =
      std::chrono::duration<double>(service.requests("GET", api("/status"))[1].received - woken).count() / scale;
  EXPECT_LE(after_wake, 12.0);
}

// 403 is treated like a good poll for timing and waits the full 1800 seconds.
TEST_F(HeartbeatTest, ForbiddenWaitsTheFullInterval) {
  begin(0.002);
  service.script("GET", api("/status"), Reply::empty(403));
  run_heartbeat();
  expect_gaps(gaps(2), {1800});
}

// After a 401 the loop stops asking: no poll for 700 program seconds, nor after a wake while
// unpaired. Only a new pairing plus a wake brings the second request.
TEST_F(HeartbeatTest, ARejectedTokenStopsThePollsUntilAPairingWakesThem) {
  begin(0.005);
  service.script("GET", api("/status"), Reply::empty(401));
  run_heartbeat();
  ASSERT_TRUE(service.wait_for_requests("GET", api("/status"), 1, 5s));
  std::this_thread::sleep_for(core->clock->real(700s));
  EXPECT_EQ(polls(), 1u);
  EXPECT_FALSE(is_paired(*core));

  core->heartbeat_wake.raise();  // woken without a pairing: nothing to ask
  std::this_thread::sleep_for(core->clock->real(100s));
  EXPECT_EQ(polls(), 1u);

  test->pair(service.issue_token());
  core->heartbeat_wake.raise();
  EXPECT_TRUE(service.wait_for_requests("GET", api("/status"), 2, 5s));
}

}  // namespace
}  // namespace brelvano::testing
