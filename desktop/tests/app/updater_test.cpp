/*
 * Tests the self-updater in layers. It covers version parsing and comparison, and the check
 * schedule as a state machine driven with explicit times and jitter. It covers the fetch, verify
 * and stage path against a loopback service that serves a feed and signed packages. It covers the
 * install, which renames the staged package over the program file and asks the app to restart, and
 * the updater loop on a scaled clock. The Updater fixture gives each core its own program file and
 * the test signing key, records when each feed request arrived, and wraps the checks. Installing
 * and failed versions persist in settings.json across a restart.
 */
#include "app/updater.hpp"

#include <sys/stat.h>

#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/main_window.hpp"
#include "app/self_update.hpp"
#include "pipeline/watcher.hpp"
#include "service/service_fixture.hpp"
#include "support/minisign_signer.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// ---- Versions --------------------------------------------------------------

TEST(UpdaterVersions, Parse) {
  using V = std::vector<std::uint64_t>;
  // Parsing trims whitespace and drops any number of leading lowercase "v" but rejects "V". It
  // ignores a suffix after "-" and keeps at most three components. It also splits at "+", so
  // "1.2+5" reads as 1, 2, 5. Empty, non-numeric, signed or spaced components fail, and so does
  // one past the 64-bit range: 18446744073709551615 is the largest accepted.
  const std::vector<std::pair<std::string, std::optional<V>>> cases = {
      {"v1.2.3", V{1, 2, 3}},   {" 1.2.3 \t", V{1, 2, 3}}, {"1.2.3-beta.4", V{1, 2, 3}},
      {"1.2.3.9", V{1, 2, 3}},  {"1.2", V{1, 2}},          {"vv7", V{7}},
      {"1.2+5", V{1, 2, 5}},    {"1.2.x", std::nullopt},   {"1..3", std::nullopt},
      {"V1.2.3", std::nullopt}, {"", std::nullopt},        {"1.-2", std::nullopt},
      {"1. 2", std::nullopt},   {"18446744073709551616", std::nullopt},
      {"18446744073709551615", V{18446744073709551615u}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

// Versions compare on their parsed components. A longer list with an equal prefix is newer
// ("1.2.0" over "1.2"), and a "-" suffix changes nothing. If either side does not parse, neither
// is newer.
TEST(UpdaterVersions, Newer) {
  EXPECT_TRUE(is_newer_version("1.10.0", "1.9.9"));
  EXPECT_TRUE(is_newer_version("1.2.0", "1.2"));
  EXPECT_FALSE(is_newer_version("1.2", "1.2.0"));
  EXPECT_FALSE(is_newer_version("1.2.3-beta", "1.2.3"));
  EXPECT_FALSE(is_newer_version("1.2.3", "1.2.3-beta"));
  EXPECT_FALSE(is_newer_version("2.0", "beta"));
  EXPECT_FALSE(is_newer_version("beta", "1.0"));
}

// ---- Schedule --------------------------------------------------------------

constexpr std::int64_t T = 1'700'000'000'000;

// Times are milliseconds from T. A cycle at T + 30,000 does not check yet; the first check comes
// at T + 60,000, on the second 30-second wait.
TEST(UpdaterSchedule, FirstCheckAfterTheSecondWait) {
  auto s = start_schedule(T);
  EXPECT_FALSE(plan_cycle(s, false, T + 30'000, 0).check);
  EXPECT_TRUE(plan_cycle(s, false, T + 60'000, 0).check);
}

// A wake before any check has run makes that cycle check at once, with no gap to keep.
TEST(UpdaterSchedule, AWakeBeforeAnyCheckChecksAtOnce) {
  auto s = start_schedule(T);
  EXPECT_TRUE(plan_cycle(s, true, T + 10'000, 0).check);
}

// A successful check at T + 60,000 schedules the next one an hour plus the jitter later: T +
// 60,000 + 3,600,000 + 123,456. A wake two minutes after the check pulls it in only to five
// minutes after that check, T + 360,000, and the following cycles honour that time.
TEST(UpdaterSchedule, AWakeKeepsFiveMinutesAfterTheLastCheck) {
  auto s = start_schedule(T);
  schedule_after_check(s, T + 60'000, false, 123'456);
  EXPECT_EQ(s.next_check, T + 60'000 + 3'600'000 + 123'456);
  auto d = plan_cycle(s, true, T + 180'000, 0);  // two minutes after the check
  EXPECT_FALSE(d.check);
  EXPECT_EQ(s.next_check, T + 360'000);
  EXPECT_FALSE(plan_cycle(s, false, T + 350'000, 0).check);
  EXPECT_TRUE(plan_cycle(s, false, T + 360'000, 0).check);
}

// After a failure the next check is ten minutes out plus under one minute of spread. The jitter
// 479,999 adds only 59,999, so it lands at T + 659,999. The failed check still counts as run and
// records its time.
TEST(UpdaterSchedule, AfterAFailureTenToElevenMinutes) {
  auto s = start_schedule(T);
  schedule_after_check(s, T, true, 60'000 * 7 + 59'999);
  EXPECT_EQ(s.next_check, T + 600'000 + 59'999);
  EXPECT_TRUE(s.ran_check);
  EXPECT_EQ(s.last_check, T);
}

TEST(UpdaterSchedule, Standby) {
  // The check fell due during the sleep: it runs in this very cycle.
  auto s = start_schedule(T);
  // An hour after the start the first check is long overdue, so the standby cycle checks at once.
  auto d = plan_cycle(s, false, T + 3'600'000, 5);
  EXPECT_TRUE(d.standby);
  EXPECT_TRUE(d.check);

  // Due later: brought forward to 120 to 180 s from now.
  s = start_schedule(T);
  schedule_after_check(s, T, false, 599'999);
  // The hourly check lies far beyond this cycle, so the standby brings it forward. A last argument
  // of 90,000 places it 30,000 into the 60-second spread, at T + 350,000.
  d = plan_cycle(s, false, T + 200'000, 60'000 + 30'000);
  EXPECT_TRUE(d.standby);
  EXPECT_FALSE(d.check);
  EXPECT_EQ(s.next_check, T + 200'000 + 120'000 + 30'000);

  // A regular cycle is no standby.
  d = plan_cycle(s, false, T + 380'000, 0);
  EXPECT_FALSE(d.standby);
}

// The wall clock moves back three hours from the last check. The far-off next check is then
// replaced by one an hour plus spread from the new now, and 1,000,000 adds 400,000. The move back
// is not taken for a standby and does not check at once.
TEST(UpdaterSchedule, AWallClockSetBackPullsTheCheckIn) {
  auto s = start_schedule(T);
  schedule_after_check(s, T, false, 0);
  std::int64_t now = T - 3 * 3'600'000;
  auto d = plan_cycle(s, false, now, 1'000'000);
  EXPECT_FALSE(d.standby);
  EXPECT_FALSE(d.check);
  EXPECT_EQ(s.next_check, now + 3'600'000 + 400'000);
}

// Each of 100 draws must stay below 2^63.
TEST(UpdaterSchedule, JitterStaysBelowTwoToTheSixtyThree) {
  for (int i = 0; i < 100; ++i) EXPECT_LT(update_jitter(), std::uint64_t(1) << 63);
}


// ---- Against the loopback feed ---------------------------------------------

const std::string NEWER = "99.0.0";
// NEWEST is newer than NEWER, for tests where a later offer must or must not replace a staged one.
const std::string NEWEST = "99.1.0";
// Body of every offered package, 4,113 bytes; the cap test pads it to exactly 1 MiB and the pacing
// test extends it.
const std::string PACKAGE = std::string("\x7f" "ELF new program ") + std::string(4096, 'x');

class Updater : public testing::ServiceFixture {
 protected:
  // Signs packages with the key that start_updater installs as the core's public key; a second
  // signer made in a test stands for a foreign key.
  testing::MinisignSigner signer;
  // Guards feed_times, which the service's request hook appends to while the test reads it.
  std::mutex times_mutex;
  std::vector<std::int64_t> feed_times;  // program wall time of each feed request

  fs::path program() { return dir / "bin" / "brelvano-connect"; }
  fs::path package_file() { return dir / "data" / "update.bin"; }

  // A Core on the loopback service with the test key and a program file of its own.
  void start_updater(double clock_scale = 1.0) {
    // A clock scale below 1 runs the program's clock faster than real time, so the loop's waits
    // pass in fractions of a second.
    start(clock_scale);
    core->update_config["pubkey"] = signer.public_key();
    // The program file is written only when missing. A second start_updater in the same test
    // therefore keeps whatever an install put there, and the restart test relies on this.
    if (!fs::exists(program())) {
      write_file(program(), "old program");
      ::chmod(program().c_str(), 0755);
    }
    core->program_file = program();
    auto clock = core->clock;
    // Each request to the feed path appends the program time of its arrival; other paths are
    // ignored.
    service.on_request([this, clock](const testing::Request& request, const testing::Reply&) {
      if (request.path != "/connect/latest.json") return;
      std::lock_guard lock(times_mutex);
      feed_times.push_back(clock->now_ms());
    });
  }
  void offer(const std::string& version, const std::string& package = PACKAGE) {
    service.serve_update(version, package, signer.sign_release(package, version));
  }
  // Runs a full check-and-stage on the core's runtime and waits for its result.
  std::expected<void, std::string> check(bool manual = false) { return await(check_and_stage_update(core, manual)); }
  std::size_t package_requests() { return service.requests("GET", "/connect/packages/*").size(); }
  Settings settings() { return core->state.lock()->settings; }
  // Reads the settings as persisted on disk, which is what a restart would see, rather than the
  // copy in memory.
  Settings saved() { return rec::parse<Settings>(read_file(dir / "data" / "settings.json")).value(); }
  std::vector<std::int64_t> feed_requests() {
    std::lock_guard lock(times_mutex);
    return feed_times;
  }
  // Waits (really) until that many feed requests arrived; their program times.
  std::vector<std::int64_t> wait_for_feed_requests(std::size_t count, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (feed_requests().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return feed_requests();
  }
  // Polls every 5 ms of real time; returns false if done is still false past the limit.
  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // Stages through a manual check, so a version recorded as failed is still fetched. A failing
  // ASSERT here returns only from this helper.
  void stage(const std::string& version = NEWER) {
    offer(version);
    ASSERT_TRUE(check(true));
    ASSERT_EQ(update_status(*core).state, UpdateState::ready);
  }
};

TEST_F(Updater, AValidPackageIsStaged) {
  start_updater();
  pair_with_service();
  offer(NEWER);
  ASSERT_TRUE(check());
  EXPECT_EQ(update_status(*core), (UpdateInfo{NEWER, UpdateState::ready}));
  EXPECT_EQ(read_file(package_file()), PACKAGE);
  auto staged = core->staged_update.copy();
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->offer.version, NEWER);
  EXPECT_EQ(staged->offer.url, service.base_url() + "/connect/packages/" + NEWER);
  // No update.bin.tmp may remain once staging is done.
  EXPECT_FALSE(fs::exists(dir / "data" / "update.bin.tmp"));
  auto text = log.text();
  EXPECT_NE(text.find("update 99.0.0 available, downloading"), std::string::npos);
  EXPECT_NE(text.find("update 99.0.0 ready, installing at the next quiet moment"), std::string::npos);
  // Among the published states, one must carry the download in progress with its version.
  auto states = test->app->payloads("state-changed");
  EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const std::string& s) {
    return s.find(R"("update":{"state":"downloading","version":"99.0.0"})") != std::string::npos;
  }));
  // The feed and the package are fetched without the device token.
  for (const auto& request : service.requests()) EXPECT_FALSE(request.bearer()) << request.path;
  EXPECT_EQ(service.requests("GET", "/connect/latest.json").size(), 1u);
}

TEST_F(Updater, RefusedPackagesAreNotStaged) {
  testing::MinisignSigner other;
  struct Case {
    std::string name;
    std::string signature;
    std::string error;
  };
  // Each refusal names its cause: changed bytes, a foreign key, no signature at all, or a signed
  // version that differs from the offer or is absent.
  const std::vector<Case> cases = {
      {"tampered package", signer.sign_release(PACKAGE + "!", NEWER),
       "the update package is refused: the signature does not verify"},
      {"another key", other.sign_release(PACKAGE, NEWER),
       "the update package is refused: the signature was made with another key"},
      {"no signature", "", "the update package is refused: the signature is not a minisign signature"},
      // An older package, signed in its day, offered as the newer version.
      {"signed as another version", signer.sign_release(PACKAGE, "1.0.0"),
       "the update package is refused: it is signed as version 1.0.0, offered as 99.0.0"},
      {"signed without a version", signer.sign(PACKAGE),
       "the update package is refused: its signature names no version"},
  };
  start_updater();
  // Each refused case must leave nothing behind: no status, no staged record, no package file and
  // no temporary file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.serve_update(NEWER, PACKAGE, c.signature);
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(update_status(*core), UpdateInfo{});
    EXPECT_FALSE(core->staged_update.copy());
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_FALSE(fs::exists(dir / "data" / "update.bin.tmp"));
  }

  // With a package staged, a refused newer one falls back to the staged one.
  stage(NEWER);
  service.serve_update(NEWEST, PACKAGE, other.sign_release(PACKAGE, NEWEST));
  // The refusal is still reported as a failed check, while the earlier staged version, its record
  // and its file stay as they were.
  EXPECT_FALSE(check());
  EXPECT_EQ(update_status(*core), (UpdateInfo{NEWER, UpdateState::ready}));
  EXPECT_EQ(core->staged_update.copy()->offer.version, NEWER);
  EXPECT_EQ(read_file(package_file()), PACKAGE);
}

TEST_F(Updater, AnOversizedPackageIsRefusedWhileItComes) {
  start_updater();
  // A cap of 1,048,576 bytes meets a reply padded to 3 GiB. The reply ends once with a declared
  // length and once only by closing the connection. In both cases reading must stop early, with
  // under 40 MiB sent.
  core->update_package_limit = 1 << 20;
  offer(NEWER);
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with its length" : "until the connection closes");
    testing::Reply huge = testing::Reply::raw(200, PACKAGE, "application/octet-stream");
    huge.filler = std::uint64_t(3) << 30;
    huge.close_delimited = !announced;
    service.script("GET", "/connect/packages/*", huge);
    std::uint64_t sent_before = service.body_bytes_sent();
    std::size_t log_before = log.text().size();
    auto result = check(true);
    ASSERT_FALSE(result);
    // The caller sees only the status; the size reason goes to the log.
    EXPECT_EQ(result.error(), "the update package could not be fetched (status 200)");
    EXPECT_LT(service.body_bytes_sent() - sent_before, std::uint64_t(40) << 20) << "read no further than its cap";
    EXPECT_NE(log.text().substr(log_before).find("unexpected answer (200): the answer is longer than 1048576 bytes"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(update_status(*core), UpdateInfo{});
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_FALSE(fs::exists(dir / "data" / "update.bin.tmp"));
  }
  // A package at the cap is taken.
  std::string full = PACKAGE + std::string((1 << 20) - PACKAGE.size(), 'y');
  offer(NEWER, full);
  ASSERT_TRUE(check(true));
  EXPECT_EQ(read_file(package_file()), full);
}

// The package on a slow line: it once shared the feed's 60 s limit and never arrived.
TEST_F(Updater, ASlowPackageArrivesAndAStalledOneIsCut) {
  start_updater(0.01);  // the feed's 60 s are 0.6 s
  // Longer than scaled, so that a loaded machine's pause in the sending does not count.
  core->api.connect_timeout = 5s;
  core->api.stall_limit = 3s;
  std::string package = PACKAGE + std::string(1 << 20, 'z');
  offer(NEWER, package);

  // Half of it, for longer than the feed may take, then nothing.
  testing::Reply stalling = testing::Reply::raw(200, package, "application/octet-stream");
  // At 256 KiB per second, 512 KiB take about 2 s before the sending stops. The 3 s stall limit
  // then cuts the download, so the failure may come no earlier than 1.5 s plus 3 s, which allows
  // for timing slack.
  stalling.pace = 256 << 10;
  stalling.stall_after = 512 << 10;
  service.script("GET", "/connect/packages/*", stalling);
  auto started = std::chrono::steady_clock::now();
  auto cut = check(true);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the update package could not be fetched");
  EXPECT_GE(took, 1500ms + 3000ms) << "cut before the peer stopped, or before the stall limit";
  EXPECT_NE(log.text().find("request failed: timeout: nothing moved for 3 s"), std::string::npos) << log.text();
  // A cut download leaves no temporary file and no status.
  EXPECT_FALSE(fs::exists(dir / "data" / "update.bin.tmp"));
  EXPECT_EQ(update_status(*core), UpdateInfo{});

  // The whole of it in about 4 s, nearly seven minutes of the program's time.
  testing::Reply slow = testing::Reply::raw(200, package, "application/octet-stream");
  // About 1 MiB plus 4,113 bytes at 256 KiB per second takes about 4 s real, 400 s of program time
  // at scale 0.01. The download must succeed although it lasts far beyond the feed's 60 s.
  slow.pace = 256 << 10;
  service.script("GET", "/connect/packages/*", slow);
  auto staged = check(true);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(read_file(package_file()), package);
  EXPECT_EQ(update_status(*core), (UpdateInfo{NEWER, UpdateState::ready}));
}

// The version is read from tab-separated key:value fields, and its value ends at a space. The key
// must be exactly "version"; an empty value or a missing field gives none.
TEST(SignedVersion, IsTheVersionFieldOfTheTrustedComment) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"version:1.2.0", "1.2.0"},
      {"timestamp:1700000000\tfile:brelvano-connect-1.2.0\tversion:1.2.0", "1.2.0"},
      {"version:1.2.0 hashed", "1.2.0"},
      {"timestamp:1700000000\tfile:brelvano-connect-1.2.0", std::nullopt},
      {"version:", std::nullopt},
      {"myversion:1.2.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, version] : cases) EXPECT_EQ(signed_version(comment), version) << comment;
}

TEST_F(Updater, FeedAnswers) {
  struct Case {
    std::string name;
    testing::Reply reply;
    std::optional<std::string> error;  // none: no update, no failure
  };
  // Builds a feed naming one version and a single platform entry; its url and signature are never
  // fetched here.
  auto feed = [](std::string version, std::string platform) {
    return nlohmann::json{{"version", version},
                          {"platforms", {{platform, {{"url", "https://example.invalid/p"}, {"signature", "x"}}}}}}
        .dump();
  };
  // An empty expected error stands for any message with the not-readable prefix. A newer version
  // without an entry for this platform is an error. A version that is not newer ends the check
  // without error even when the platform is missing, so the version is judged first.
  const std::vector<Case> cases = {
      {"server error", testing::Reply::json(500, "{}"), "the update feed could not be fetched (status 500)"},
      {"not found", testing::Reply::json(404, "{}"), "the update feed could not be fetched (status 404)"},
      {"dropped", testing::Reply::drop(), "the update feed could not be fetched"},
      {"not JSON", testing::Reply::json(200, "<html>"), ""},
      {"no version", testing::Reply::json(200, R"({"platforms":{}})"), ""},
      {"no package for this platform", testing::Reply::json(200, feed(NEWER, "windows-x86_64")),
       "the update feed has no package for linux-x86_64"},
      {"the running version", testing::Reply::json(200, feed(std::string(APP_VERSION), "linux-x86_64")), std::nullopt},
      {"an older version", testing::Reply::json(200, feed("0.1.0", "windows-x86_64")), std::nullopt},
      {"an unreadable version", testing::Reply::json(200, feed("next", "linux-x86_64")), std::nullopt},
      {"nothing new", testing::Reply::empty(204), std::nullopt},
  };
  start_updater();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear_scripts();
    // Scripts are cleared before each case so an earlier reply cannot answer this one.
    service.script("GET", "/connect/latest.json", c.reply, 0);
    auto result = await(check_for_update(core));
    if (!c.error) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_FALSE(*result);
    } else {
      ASSERT_FALSE(result);
      if (c.error->empty())
        EXPECT_TRUE(result.error().starts_with("the update feed is not readable: ")) << result.error();
      else
        EXPECT_EQ(result.error(), *c.error);
    }
  }
  // No case reaches a package download: check_for_update only reads the feed.
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(Updater, FeedAddressAndTransport) {
  start_updater();
  offer(NEWER);
  auto offered = await(check_for_update(core));
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ((*offered)->version, NEWER);
  EXPECT_EQ((*offered)->notes, "Fehlerbehebungen");

  // Plain http only while the start-up allowed it for a service on this computer.
  core->update_config.erase("dangerousInsecureTransportProtocol");
  auto refused = await(check_for_update(core));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update feed must be fetched over https");

  core->api.base_url = "http://[::1";
  auto bad = await(check_for_update(core));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("bad update URL: ")) << bad.error();
}

// An offer not newer than the staged version succeeds without fetching anything and leaves NEWEST
// staged.
TEST_F(Updater, AnOfferNotNewerThanTheStagedOneLeavesIt) {
  start_updater();
  stage(NEWEST);
  std::size_t fetched = package_requests();
  offer(NEWER);
  ASSERT_TRUE(check());
  EXPECT_EQ(update_status(*core), (UpdateInfo{NEWEST, UpdateState::ready}));
  EXPECT_EQ(package_requests(), fetched);
}

TEST_F(Updater, OneCheckAtATime) {
  start_updater();
  offer(NEWER);
  // Delaying the package by 400 ms keeps the first check downloading long enough for the second
  // one to start.
  service.script("GET", "/connect/packages/*", testing::Reply::raw(200, PACKAGE).after(400ms));
  std::optional<std::expected<void, std::string>> first;
  std::optional<std::expected<void, std::string>> second;
  // Both checks run on the core's runtime. The first is spawned as a future, and the second is
  // awaited only once the status shows downloading. The first is then polled until it finishes.
  auto both = [](std::shared_ptr<Core> c, std::optional<std::expected<void, std::string>>* a,
                 std::optional<std::expected<void, std::string>>* b) -> Task<> {
    auto one = asio::co_spawn(co_await asio::this_coro::executor, check_and_stage_update(c, true), asio::use_future);
    while (update_status(*c).state != UpdateState::downloading) co_await sleep_for(1ms);
    b->emplace(co_await check_and_stage_update(c, true));  // returns at once
    while (one.wait_for(0s) != std::future_status::ready) co_await sleep_for(1ms);
    a->emplace(one.get());
  };
  test->run(both(core, &first, &second));
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
  // One feed request and one package request in total: the second check did no work of its own,
  // and the running flag is clear afterwards.
  EXPECT_EQ(package_requests(), 1u);
  EXPECT_EQ(service.requests("GET", "/connect/latest.json").size(), 1u);
  EXPECT_FALSE(core->update_check_running.load());
}

TEST_F(Updater, AFailedVersionIsFetchedOnlyByHand) {
  start_updater();
  // A version recorded as failed is skipped by an automatic check: the check succeeds, nothing is
  // fetched and the reason is logged.
  core->state.lock()->settings.failed_update = NEWER;
  offer(NEWER);
  ASSERT_TRUE(check(false));
  EXPECT_EQ(update_status(*core), UpdateInfo{});
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_NE(log.text().find("update 99.0.0 failed to install before, waiting for a newer one"), std::string::npos);
  // A manual check fetches and stages that version anyway.
  ASSERT_TRUE(check(true));
  EXPECT_EQ(update_status(*core), (UpdateInfo{NEWER, UpdateState::ready}));

  offer(NEWEST);  // a newer one is fetched by the automatic cycle
  ASSERT_TRUE(check(false));
  EXPECT_EQ(update_status(*core), (UpdateInfo{NEWEST, UpdateState::ready}));
}

TEST_F(Updater, InstallReplacesTheProgramFileAndRestarts) {
  start_updater();
  stage();
  // The inode and mode are read before the install and compared with those after it.
  struct stat before {};
  ::stat(program().c_str(), &before);
  EXPECT_TRUE(await(install_when_quiet(core)));
  EXPECT_EQ(read_file(program()), PACKAGE);
  struct stat after {};
  ::stat(program().c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // renamed over, never written in place
  // The replaced file keeps the 0755 permission bits start_updater gave the old program.
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(test->app->restarts(), std::vector<fs::path>{program()});
  EXPECT_FALSE(fs::exists(package_file()));
  EXPECT_FALSE(fs::exists(dir / "bin" / "brelvano-connect.update"));
  // Before restarting, the settings on disk carry resume_hidden and the installing version, for
  // the next run to settle.
  EXPECT_TRUE(saved().resume_hidden);
  EXPECT_EQ(saved().installing_update, NEWER);
  EXPECT_NE(log.text().find("installing update 99.0.0"), std::string::npos);
}

TEST_F(Updater, FailedInstallAttempts) {
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string error;
    std::optional<std::string> failed_update;
  };
  // The first three cases spoil the staged package or its record, so the install stops without
  // touching the program and records no failed version. The last two fail after the package was
  // accepted, and NEWER is recorded as failed.
  const std::vector<Case> cases = {
      {"bytes changed after staging",
       [this] { write_file(package_file(), PACKAGE.substr(0, 100) + "evil"); },
       "update.bin changed after its check", std::nullopt},
      {"update.bin gone", [this] { fs::remove(package_file()); }, "update.bin is missing", std::nullopt},
      {"nothing staged", [this] { core->staged_update.lock()->reset(); }, "nothing staged", std::nullopt},
      // As where the user cannot write: the temporary file cannot be made.
      {"program folder not writable",
       [this] { fs::create_directories(dir / "bin" / "brelvano-connect.update" / "x"); },
       "cannot replace " + (dir / "bin" / "brelvano-connect").string() + ": Is a directory", NEWER},
      {"restart refused", [this] { test->app->fail_restart("cannot start it"); }, "cannot start it", NEWER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a fresh core, resets the program file and the path of the replacement file,
    // and stages anew.
    start_updater();
    fs::remove_all(dir / "bin" / "brelvano-connect.update");
    write_file(program(), "old program");
    stage();
    c.spoil();
    EXPECT_FALSE(await(install_when_quiet(core)));
    EXPECT_NE(log.text().find("update install failed: " + c.error), std::string::npos) << log.text();
    // When the restart is refused the program has already been replaced, so only the other cases
    // check for the old bytes.
    if (c.name != "restart refused") {
      EXPECT_EQ(read_file(program()), "old program");
      EXPECT_TRUE(test->app->restarts().empty());
    }
    // Every failure clears the status, both marks on disk and the staged file.
    EXPECT_EQ(update_status(*core), UpdateInfo{});
    EXPECT_FALSE(saved().resume_hidden);
    EXPECT_EQ(saved().installing_update, std::nullopt);
    EXPECT_EQ(saved().failed_update, c.failed_update);
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_EQ(core->send_lock.available(), 1u);  // the permit is given back
  }
}

TEST_F(Updater, InstallWaitsForAQuietMoment) {
  struct Case {
    std::string name;
    std::function<void(Core&)> make_busy;
  };
  // The permit is held outside the lambda so it stays taken while install_when_quiet runs; it is
  // released after each case.
  auto hold = std::make_shared<std::optional<Semaphore::Permit>>();
  const std::vector<Case> busy = {
      {"a document in work", [](Core& c) { c.in_progress = 1; }},
      {"a manual trip being sent", [](Core& c) { c.booking.lock()->sending = true; }},
      {"a file waiting in the watcher",
       [](Core& c) {
         auto links = std::make_shared<WatchLinks>();
         links->pending_count = 1;
         *c.watcher.lock() = std::make_shared<FolderWatcher>(links);
       }},
      {"the main window used a minute ago",
       [](Core& c) {
         ASSERT_TRUE(c.app->create_window(main_window_spec()));
         c.last_window_use = c.clock->now_ms() - 60'000;
       }},
      {"an upload holds the send permit", [hold](Core& c) { *hold = c.send_lock.try_acquire(); }},
  };
  // Each case sets one busy condition on a freshly staged core. The install must then decline,
  // with no restart and the package still ready.
  for (const auto& c : busy) {
    SCOPED_TRACE(c.name);
    start_updater();
    stage();
    c.make_busy(*core);
    EXPECT_FALSE(await(install_when_quiet(core)));
    EXPECT_TRUE(test->app->restarts().empty());
    EXPECT_EQ(update_status(*core).state, UpdateState::ready);
    hold->reset();
  }

  // The main window unused for half an hour: installed, and the idle time is logged.
  start_updater();
  stage();
  ASSERT_TRUE(test->app->create_window(main_window_spec()));
  // 31 minutes since the window's last use is quiet enough; the log gives the whole minutes.
  core->last_window_use = core->clock->now_ms() - 31 * 60'000;
  EXPECT_TRUE(await(install_when_quiet(core)));
  EXPECT_NE(log.text().find("installing the update with the window unused for 31 minutes"), std::string::npos);

  // Without a main window its last use does not count, and nothing is said about it.
  write_file(program(), "old program");
  start_updater();
  stage();
  core->last_window_use = core->clock->now_ms();
  EXPECT_TRUE(await(install_when_quiet(core)));
  EXPECT_EQ(test->app->restarts().size(), 1u);
  std::string text = log.text();
  // find and rfind agree only when the text occurs at most once, so this install adds no second
  // message.
  EXPECT_EQ(text.find("window unused"), text.rfind("window unused"));
}

TEST(UpdaterStart, SettlesTheInstallationOfTheLastRun) {
  struct Case {
    std::optional<std::string> installing;
    std::optional<std::string> failed_after;
    bool warns;
  };
  // An installing 99.0.0 recorded while this build still runs means the install did not take. That
  // version becomes the failed one, and a warning names both versions. An installing version that
  // is not newer, or unreadable, counts as installed and clears the older failed record. With
  // nothing recorded, the settings are left alone.
  const std::vector<Case> cases = {
      {"99.0.0", "99.0.0", true},
      {std::string(APP_VERSION), std::nullopt, false},
      {"0.0.1", std::nullopt, false},
      {"beta", std::nullopt, false},  // unreadable counts as installed
      {std::nullopt, "1.0.0", false},  // nothing to settle: nothing changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installing.value_or("(none)"));
    testing::TempDir dir;
    testing::LogCapture log;
    testing::TestCore t(dir / "data");
    t.core->state.with([&](StoreState& s) {
      s.settings.installing_update = c.installing;
      s.settings.failed_update = "1.0.0";
    });
    settle_installing_update(*t.core);
    Settings settings = t.core->state.lock()->settings;
    EXPECT_EQ(settings.installing_update, std::nullopt);
    EXPECT_EQ(settings.failed_update, c.failed_after);
    // settings.json is written only when there was an installing record to settle.
    EXPECT_EQ(fs::exists(dir / "data" / "settings.json"), c.installing.has_value());
    EXPECT_EQ(log.text().find(fmt::format("the update to 99.0.0 did not install, {} runs again", APP_VERSION)) !=
                  std::string::npos,
              c.warns);
  }
}

// ---- The loop on a fast clock ----------------------------------------------

constexpr double SCALE = 0.01;
// One loop cycle in program time; each bound below allows a check to land up to one cycle plus
// slack late.
constexpr std::int64_t CYCLE_MS = 30'000;
constexpr std::int64_t SLACK_MS = 120'000;  // scheduling delays under load, in program time (1.2 s real)

TEST_F(Updater, FirstCheckAfterTheStartDelayAndRetryAfterAFailure) {
  start_updater(SCALE);
  // The feed answers 503 every time, so the gap to the second request measures the retry after a
  // failure.
  service.script("GET", "/connect/latest.json", testing::Reply::json(503, "{}"), 0);
  std::int64_t started = core->clock->now_ms();
  spawn_forever("updater", updater_loop(core));
  auto times = wait_for_feed_requests(2);
  ASSERT_EQ(times.size(), 2u);
  // The first request comes no earlier than FIRST_CHECK_AFTER from the start.
  EXPECT_GE(times[0] - started, FIRST_CHECK_AFTER);
  EXPECT_LE(times[0] - started, FIRST_CHECK_AFTER + CYCLE_MS + SLACK_MS);
  EXPECT_GE(times[1] - times[0], RETRY_INTERVAL);
  EXPECT_LE(times[1] - times[0], RETRY_INTERVAL + RETRY_INTERVAL_SPREAD + CYCLE_MS + SLACK_MS);
  EXPECT_NE(log.text().find("update check: the update feed could not be fetched (status 503)"), std::string::npos);
}

TEST_F(Updater, AWakeBringsTheCheckForwardButKeepsTheGap) {
  start_updater(SCALE);
  service.script("GET", "/connect/latest.json", testing::Reply::empty(204), 0);
  spawn_forever("updater", updater_loop(core));
  auto first = wait_for_feed_requests(1);
  ASSERT_EQ(first.size(), 1u);
  // Two minutes after the check.
  std::this_thread::sleep_for(core->clock->real(120s));
  core->update_wake.raise();
  auto times = wait_for_feed_requests(2);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], WAKE_MIN_GAP);
  EXPECT_LE(times[1] - times[0], WAKE_MIN_GAP + CYCLE_MS + SLACK_MS);
}

TEST_F(Updater, AfterAStandbyItLooksSoonAndWakesTheHeartbeat) {
  // Slower than the others: at SCALE the 3 minutes that count as a standby are 1.8 s,
  // which a loaded machine can leave between two rounds, and the check this test waits
  // for would come early.
  start_updater(0.04);
  // Known reachable: the first answer would otherwise be news that wakes the loop, which
  // keeps the next check 5 minutes after the first, long overdue after the standby.
  core->online = true;
  service.script("GET", "/connect/latest.json", testing::Reply::empty(204), 0);
  spawn_forever("updater", updater_loop(core));
  ASSERT_EQ(wait_for_feed_requests(1).size(), 1u);
  EXPECT_FALSE(core->heartbeat_wake.pending());
  // The core holds its clock as const; the test casts that away to move the wall time forward.
  auto clock = std::const_pointer_cast<Clock>(core->clock);
  // Half an hour: a standby, and still short of the hourly check, which would come first.
  clock->jump_wall(std::chrono::minutes(30));
  std::int64_t woke = core->clock->now_ms();
  ASSERT_TRUE(eventually([&] { return log.text().find("woke from standby, looking for updates soon") != std::string::npos; }));
  // The standby raises the heartbeat wake, which was not pending before.
  EXPECT_TRUE(core->heartbeat_wake.pending());
  auto times = wait_for_feed_requests(2);
  ASSERT_EQ(times.size(), 2u);
  // Measured from the jump: the check comes after AFTER_STANDBY, within its spread plus a cycle
  // and slack.
  EXPECT_GE(times[1] - woke, AFTER_STANDBY);
  EXPECT_LE(times[1] - woke, AFTER_STANDBY + AFTER_STANDBY_SPREAD + CYCLE_MS + SLACK_MS);
}

TEST_F(Updater, TheLoopInstallsOnceQuietAndAFailedVersionWaitsAfterARestart) {
  start_updater(SCALE);
  offer(NEWER);
  // A document in progress keeps the staged update from installing.
  core->in_progress = 1;
  spawn_forever("updater", updater_loop(core));
  ASSERT_TRUE(eventually([&] { return update_status(*core).state == UpdateState::ready; }));
  // Three cycles of program time, 0.9 s real, with no restart while busy.
  std::this_thread::sleep_for(core->clock->real(std::chrono::seconds(3 * CYCLE_MS / 1000)));
  EXPECT_TRUE(test->app->restarts().empty());  // a document is in work
  core->in_progress = 0;
  ASSERT_TRUE(eventually([&] { return !test->app->restarts().empty(); }));
  EXPECT_EQ(read_file(program()), PACKAGE);
  EXPECT_EQ(saved().installing_update, NEWER);
  EXPECT_TRUE(saved().resume_hidden);

  // The restart: the same version runs again, so the installation did not take.
  std::size_t fetched = package_requests();
  // Stopping the runtime and keeping the old core alive stands for the restart. The fresh core
  // reads saved settings that still name NEWER as installing while this build runs.
  test->runtime->stop();
  testing::kept_cores().push_back(core);
  // The program file now holds the package and is left as it is. Settling turns the installing
  // version into the failed one, so the loop's automatic check logs the skip and fetches no
  // package.
  start_updater(SCALE);
  spawn_forever("updater", updater_loop(core));
  ASSERT_TRUE(eventually([&] {
    return log.text().find("update 99.0.0 failed to install before, waiting for a newer one") != std::string::npos;
  }));
  EXPECT_NE(log.text().find(fmt::format("the update to 99.0.0 did not install, {} runs again", APP_VERSION)),
            std::string::npos);
  EXPECT_EQ(settings().failed_update, NEWER);
  EXPECT_EQ(settings().installing_update, std::nullopt);
  EXPECT_EQ(package_requests(), fetched);
  EXPECT_EQ(update_status(*core), UpdateInfo{});
}

}  // namespace
}  // namespace brelvano
