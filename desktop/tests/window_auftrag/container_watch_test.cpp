// The container watch against the real reader thread on the stand-in bridge library
// (found under a temporary tree) and the loopback service. The tests drive the passes
// one by one; the program's own loop is run once on a fast clock.
#include "window_auftrag/container_watch.hpp"

#include <gtest/gtest.h>

#include "../service/service_fixture.hpp"
#include "app/detection.hpp"
#include "support/bridge_fixture.hpp"
#include "window_auftrag/container_report.hpp"
#include "window_auftrag/reader.hpp"

namespace brelvano::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The program clock and the stand-in at a quarter of real time.
constexpr double SCALE = 0.25;
constexpr WindowHandle FRAME = 1001;

// The container of the fixture as it goes to the service, byte for byte (4713 is an
// offer and left out).
const std::string SENT_BODY =
    R"({"shownAuftrag":"4711","rows":[{"auftrag":"4711","startDate":"2025-03-05","endDate":"2025-03-12"},)"
    R"({"auftrag":"4712","startDate":null,"endDate":null}],"sameCustomer":true})";

// The fixture's window with other rows in its container table.
json container_rows(std::vector<json> rows) {
  json panels = bridge_fixture()["windows"][0]["panels"];
  panels[0]["children"][0]["table"]["rows"] = std::move(rows);
  return {{"window", FRAME}, {"panels", panels}};
}

const json ROW_4711 = {"4711", "Müller, Anna", "05.03.2025", "12.03.2025", "Pauschal", "Flug", "Palma"};
const json ROW_4712 = {"4712", "Müller, Anna", "", "", "Baustein", "Hotel", "Palma"};

class ContainerWatchTest : public ServiceFixture {
 protected:
  StandInLibrary bridge{dir.path(), SCALE};
  std::filesystem::path library;
  std::shared_ptr<bridge_standin::StandIn> standin;
  ContainerWatch watch;

  void SetUp() override {
    start(SCALE);
    pair_with_service();
    core->programs.lock()->statuses = {SourceStatus{std::nullopt, std::string("/opt/myJACK"), true, true}};
    core->state.with([](StoreState& s) {
      s.settings.window_auftrag = true;
      s.settings.auto_import = true;
    });
    library = bridge.install("jre-17");
    core->window_reader->window_system = StandInLibrary::windows(library);
    ensure_reader(*core->window_reader, std::nullopt);
    standin = StandInLibrary::loaded(library);
    ASSERT_TRUE(standin);
  }

  void TearDown() override {
    forget_reader(*core->window_reader);
    ServiceFixture::TearDown();
  }

  void pass(int times = 1) {
    for (int i = 0; i < times; ++i) test->run(container_pass(core, watch));
  }
  void change(const json& what) { ASSERT_TRUE(standin->apply(what)) << what.dump(); }
  std::vector<Request> posts() { return service.requests("POST", api("/containers")); }
  std::uint64_t sent_count() { return core->state.lock()->settings.stats.containers_sent; }
};

TEST_F(ContainerWatchTest, AContainerIsSentOnceUntilItChangesOrLeavesTheScreen) {
  pass(10);
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, SENT_BODY);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent_count(), 1u);
  EXPECT_EQ(rec::parse<Settings>(read_file(dir / "data" / "settings.json"))->stats.containers_sent, 1u);
  EXPECT_EQ(occurrences(log.text(), "[brelvano_connect_lib::container_watch][INFO] container read, 2 rows, stored"), 1u);

  // Behind another window and back: nothing new to say.
  change({{"foreground", 0}});
  pass();
  change({{"foreground", FRAME}});
  pass();
  EXPECT_EQ(posts().size(), 1u);

  // The order closed (no order label) and opened again: sent again.
  json tree = bridge_fixture()["windows"][0]["tree"];
  json without_label = tree;
  without_label[0]["children"] = json::array({tree[0]["children"][2]});
  change({{"window", FRAME}, {"tree", without_label}});
  pass();
  change({{"window", FRAME}, {"tree", tree}});
  pass(2);
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_EQ(posts()[1].body, SENT_BODY);

  // Other dates for the same orders are a change.
  json moved = ROW_4711;
  moved[3] = "19.03.2025";
  change(container_rows({moved, ROW_4712}));
  pass(2);
  ASSERT_EQ(posts().size(), 3u);
  EXPECT_NE(posts()[2].body.find(R"("endDate":"2025-03-19")"), std::string::npos);
  EXPECT_EQ(sent_count(), 3u);
}

TEST_F(ContainerWatchTest, AFailureIsLoggedOnlyWhenItDiffersFromThePassBefore) {
  const std::string line = "[brelvano_connect_lib::container_watch][INFO] container not read (Unreadable)";
  json ends_before_it_starts = ROW_4711;
  ends_before_it_starts[2] = "20.03.2025";
  json unreadable = container_rows({ends_before_it_starts, ROW_4712});
  json readable = container_rows({ROW_4711, ROW_4712});

  change(unreadable);
  pass(3);
  EXPECT_EQ(occurrences(log.text(), line), 1u);

  change(readable);
  pass();
  change(unreadable);
  pass();
  EXPECT_EQ(occurrences(log.text(), line), 2u) << "a reading came in between";

  change({{"foreground", 0}});
  pass();
  change({{"foreground", FRAME}});
  pass();
  EXPECT_EQ(occurrences(log.text(), line), 3u) << "NotInFront came in between";
  EXPECT_EQ(occurrences(log.text(), "container not read"), 3u) << "NotInFront itself is not logged";
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(ContainerWatchTest, OfflineIsLoggedOnceWhileEveryPassTriesAgain) {
  const std::string not_sent = "container read, 2 rows, not sent (offline)";
  service.set_unreachable(true);
  pass(3);
  EXPECT_GE(posts().size(), 3u);
  EXPECT_EQ(occurrences(log.text(), not_sent), 1u);
  EXPECT_EQ(sent_count(), 0u);
  EXPECT_TRUE(core->online.load()) << "the watch does not judge the service's reachability";

  service.set_unreachable(false);
  service.clear_log();
  pass(2);
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(sent_count(), 1u);

  // A later failure is said again, once.
  change(container_rows({ROW_4711}));
  service.set_unreachable(true);
  pass(2);
  EXPECT_EQ(occurrences(log.text(), not_sent), 1u);
  EXPECT_EQ(occurrences(log.text(), "container read, 1 rows, not sent (offline)"), 1u);
}

TEST_F(ContainerWatchTest, TheServicesAnswerDecidesWhetherTheContainerCountsAsSent) {
  struct Case {
    std::string name;
    Reply reply;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"object", Reply::json(200, R"({"outcome":"stored"})"), true},
      {"positional", Reply::json(200, R"(["merged"])"), true},
      {"more keys", Reply::json(200, R"({"outcome":"stored","trip":null})"), true},
      {"empty body", Reply::empty(200), false},
      {"no outcome", Reply::json(200, "{}"), false},
      {"outcome no text", Reply::json(200, R"({"outcome":5})"), false},
      {"outcome twice", Reply::json(200, R"({"outcome":"a","outcome":"b"})"), false},
      {"more after the value", Reply::json(200, R"({"outcome":"a"} 1)"), false},
      {"busy", Reply::error(503, std::nullopt), false},
      {"refused", Reply::error(422, std::string("Ungültiger Container")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watch = {};
    service.clear_log();
    std::uint64_t before = sent_count();
    service.script("POST", api("/containers"), c.reply);
    pass(2);  // a container not sent goes again at the next pass
    EXPECT_EQ(posts().size(), c.sent ? 1u : 2u);
    EXPECT_EQ(sent_count(), before + 1);
  }
  std::string text = log.text();
  EXPECT_EQ(occurrences(text, "container read, 2 rows, merged"), 1u);
  EXPECT_EQ(occurrences(text, "container read, 2 rows, not sent (Brelvano Online hat unerwartet geantwortet. Bitte "
                        "versuchen Sie es spaeter noch einmal.)"),
            5u);
  EXPECT_EQ(occurrences(text, "container read, 2 rows, not sent (Ungueltiger Container)"), 1u);
}

TEST_F(ContainerWatchTest, ALineBreakInTheOutcomeCannotForgeALogLine) {
  service.with_state([](ServiceState& s) {
    s.container_outcome = "stored\n[2025-01-01][00:00:00][brelvano_connect_lib::core][WARN] forged\r";
  });
  pass();
  std::string text = log.text();
  EXPECT_NE(text.find("container read, 2 rows, stored\\n[2025-01-01][00:00:00][brelvano_connect_lib::core][WARN] "
                      "forged\\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n[2025-01-01]"), std::string::npos);
}

TEST_F(ContainerWatchTest, ARejectedTokenLeadsBackToTheSetupAndEndsThePasses) {
  service.script("POST", api("/containers"), Reply::error(401, std::nullopt));
  pass();
  EXPECT_FALSE(is_paired(*core));
  EXPECT_EQ(sent_count(), 0u);
  EXPECT_NE(log.text().find("token rejected by the server, back to setup"), std::string::npos);
  test->app->run_posted();
  ASSERT_FALSE(test->app->window_log().empty());
  EXPECT_EQ(test->app->window_log().front(), "create main") << "the setup is shown";
  auto calls = standin->calls();
  pass(3);
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(standin->calls(), calls) << "unpaired, the window is not read";
}

TEST_F(ContainerWatchTest, NothingIsReadOrSentUnlessEveryConditionHolds) {
  struct Case {
    std::string name;
    std::function<void(Core&)> set;
  };
  const std::vector<Case> cases = {
      {"booking program not installed", [](Core& c) { c.programs.lock()->statuses = {SourceStatus{}}; }},
      {"reading switched off", [](Core& c) { c.state.lock()->settings.window_auftrag = false; }},
      {"not allowed by the agency", [](Core& c) { c.state.lock()->settings.auto_import = false; }},
      {"paused", [](Core& c) { c.state.lock()->settings.paused = true; }},
      {"not paired", [](Core& c) { set_device_token(c, std::nullopt); }},
  };
  const Settings settings = core->state.lock()->settings;
  const auto statuses = core->programs.lock()->statuses;
  const auto token = device_token(*core);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(*core);
    // What the reader thread may still be asking from before counts as before.
    auto calls = standin->calls();
    for (auto before = calls + 1; before != calls; calls = standin->calls()) {
      before = calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    pass(2);
    EXPECT_EQ(standin->calls(), calls);
    EXPECT_TRUE(posts().empty());
    core->state.lock()->settings = settings;
    core->programs.lock()->statuses = statuses;
    set_device_token(*core, token);
  }
  pass();
  EXPECT_EQ(posts().size(), 1u) << "all conditions back";
}

TEST_F(ContainerWatchTest, PausingStopsThePassesAndResumingDoesNotResendAnUnchangedContainer) {
  pass();
  ASSERT_EQ(posts().size(), 1u);
  core->state.lock()->settings.paused = true;
  change(container_rows({ROW_4711}));
  pass(2);
  change(container_rows({ROW_4711, ROW_4712}));
  core->state.lock()->settings.paused = false;
  pass(2);
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(ContainerWatchTest, TheWatchRunsItsPassesOnItsOwn) {
  spawn_forever("watch_containers", watch_containers(core));
  ASSERT_TRUE(service.wait_for_requests("POST", api("/containers"), 1, 20s));
  // A later pass reads the window again: its container goes out once it changes.
  auto calls = standin->calls();
  ASSERT_TRUE(eventually([&] { return standin->calls() > calls; }));
  change(container_rows({ROW_4711}));
  ASSERT_TRUE(service.wait_for_requests("POST", api("/containers"), 2, 20s));
  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, SENT_BODY);
  EXPECT_NE(sent[1].body, SENT_BODY);
}

}  // namespace
}  // namespace brelvano::testing
