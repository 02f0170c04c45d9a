// The guarded bridge calls, the hang gate and the window cache, over the stand-in
// on virtual time.
#include <gtest/gtest.h>

#include "support/bridge_fixture.hpp"
#include "support/test_support.hpp"
#include "window_auftrag/tree.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using bridge_standin::Call;
using nlohmann::json;
using testing::LogCapture;
using testing::StandInReader;
using testing::bridge_fixture;

// The vmID the fixture's window reports; hung_window is compared against it.
constexpr JavaVm VM = 7;

// The root object of the fixture's window, as the reader's cache keeps it.
JavaObject root_of(StandInReader& reader) {
  // Fills the reader's cache from the windows found, so the root comes from there rather than from
  // a fresh lookup.
  refresh_window_contexts(reader.client(), reader.windows(), find_myjack_windows(reader.client()));
  EXPECT_EQ(reader.windows().size(), 1u);
  return reader.windows().front().root.get();
}

json with_delay(std::string call, std::int64_t ms, std::uint64_t skip = 0) {
  json fixture = bridge_fixture();
  // Replaces any delays of the base fixture with this single entry for the named call.
  fixture["delays"] = json::array({{{"call", call}, {"ms", ms}, {"skip", skip}, {"count", 1}}});
  return fixture;
}

TEST(BridgeCalls, ACallOfThreePointNineSecondsIsAHang) {
  // The threshold is 3900 ms: 3899 stays below it, 3900 already counts as a hang, and a
  // minute-long answer is a hang too.
  for (auto [ms, hang] : {std::pair{3899, false}, {3900, true}, {60000, true}}) {
    SCOPED_TRACE(ms);
    StandInReader reader(with_delay("getAccessibleContextInfo", ms));
    JavaObject root = root_of(reader);
    // The late answer is still returned; the hang only affects the calls after it.
    auto info = context_info(reader.client(), VM, root);
    EXPECT_TRUE(info);  // a slow answer is still used
    EXPECT_EQ(reader.client().hung_since.has_value(), hang);
    EXPECT_EQ(reader.client().hung_window, hang ? VM : 0);
    // Every further call is refused at once.
    auto calls = reader.standin().calls();
    EXPECT_EQ(context_info(reader.client(), VM, root).has_value(), !hang);
    EXPECT_EQ(reader.standin().calls(), calls + (hang ? 0 : 1));
  }
}

TEST(BridgeCalls, TheGateOpensAfterTenQuietSeconds) {
  StandInReader reader(with_delay("getAccessibleChildFromContext", 5000));
  JavaObject root = root_of(reader);
  LogCapture log;
  // The call answered, late: its child is still handed over, and put off when dropped.
  EXPECT_TRUE(child_at(reader.client(), VM, root, 0));
  EXPECT_EQ(reader.client().put_off.size(), 1u);
  ASSERT_TRUE(reader.client().hung_since);
  EXPECT_FALSE(reader_may_call(reader.client()));
  // The gate opens 10 s after the hang was recorded: 9.9 s keeps it shut, and the next 100 ms
  // opens it and clears hung_since.
  reader.clock().advance(9900ms);
  EXPECT_FALSE(reader_may_call(reader.client()));
  reader.clock().advance(100ms);
  EXPECT_TRUE(reader_may_call(reader.client()));
  EXPECT_FALSE(reader.client().hung_since);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::window_auftrag::jab][INFO] window Auftrag: myJACK answers again"),
            std::string::npos)
      << log.text();
  reader.end_reader();
  EXPECT_EQ(reader.standin().live_references(), 0);
}

TEST(BridgeCalls, AHangSeenAgainRestartsTheQuietSeconds) {
  json fixture = with_delay("getAccessibleContextInfo", 4000);
  // The hang test of the gate finds vmID 7 hung from 9 s to 9.5 s after the start.
  fixture["hangs"] = json::array({{{"vmID", VM}, {"fromMs", 9000}, {"toMs", 9500}}});
  StandInReader reader(fixture);
  JavaObject root = root_of(reader);
  context_info(reader.client(), VM, root);  // ends at 4 s: hang recorded
  reader.clock().advance(5s);                // 9 s
  EXPECT_FALSE(reader_may_call(reader.client()));
  reader.clock().advance(1s);  // 10 s: quiet again, but only for 1 s
  EXPECT_FALSE(reader_may_call(reader.client()));
  // 18.9 s is 9.9 s after the hang was last seen at 9 s, so the gate stays shut; counting from the
  // first hang at 4 s would have opened it at 14 s.
  reader.clock().advance(8900ms);
  EXPECT_FALSE(reader_may_call(reader.client()));
  reader.clock().advance(100ms);
  EXPECT_TRUE(reader_may_call(reader.client()));
}

TEST(BridgeCalls, ReleasesDueDuringAHangFollowInOrder) {
  StandInReader reader(bridge_fixture());
  JavaObject root = root_of(reader);
  std::vector<JavaRef> children;
  // Three separate references to the same first child, each released on its own.
  for (int i = 0; i < 3; ++i) children.push_back(child_at(reader.client(), VM, root, 0));
  std::vector<std::pair<JavaVm, JavaObject>> expected;
  for (auto& child : children) expected.emplace_back(VM, child.get());

  // Setting hung_since directly stands for a recorded hang without any delay.
  reader.client().hung_since = reader.clock().now();
  auto released = reader.standin().release_count();
  // Dropping the references during the hang sends nothing; their handles queue up in put_off in
  // the order they were dropped.
  children.clear();
  EXPECT_EQ(reader.standin().release_count(), released);
  EXPECT_EQ(reader.client().put_off, expected);

  reader.clock().advance(10s);
  EXPECT_TRUE(reader_may_call(reader.client()));
  auto releases = reader.standin().releases();
  // The last three releases sent are exactly the put-off ones, in queue order.
  EXPECT_EQ(std::vector(releases.end() - 3, releases.end()), expected);
  EXPECT_TRUE(reader.client().put_off.empty());
}

TEST(BridgeCalls, AReleaseThatFindsTheHangIsPutOffNotLost) {
  json fixture = bridge_fixture();
  fixture["hangs"] = json::array({{{"vmID", VM}, {"fromMs", 1000}, {"toMs", 2000}}});
  StandInReader reader(fixture);
  JavaObject root = root_of(reader);
  JavaRef child = child_at(reader.client(), VM, root, 0);
  JavaObject handle = child.get();
  // At 1.5 s the window is inside its hang interval, so the release itself finds the hang, records
  // it and is put off.
  reader.clock().advance(1500ms);
  child.reset();
  EXPECT_TRUE(reader.client().hung_since);
  EXPECT_EQ(reader.client().put_off, (std::vector<std::pair<JavaVm, JavaObject>>{{VM, handle}}));
  reader.clock().advance(10s);
  EXPECT_TRUE(reader_may_call(reader.client()));
  // Sent once the gate opens, not lost.
  EXPECT_EQ(reader.standin().releases().back(), (std::pair<JavaVm, JavaObject>{VM, handle}));
  reader.end_reader();
  EXPECT_EQ(reader.standin().live_references(), 0);
  EXPECT_TRUE(reader.standin().misuses().empty());
}

TEST(BridgeCalls, TheHangTestComesBeforeTheCall) {
  json fixture = bridge_fixture();
  fixture["hangs"] = json::array({{{"vmID", VM}, {"fromMs", 1000}, {"toMs", 2000}}});
  StandInReader reader(fixture);
  JavaObject root = root_of(reader);
  reader.clock().advance(1s);
  LogCapture log;
  auto calls = reader.standin().calls();
  EXPECT_FALSE(context_info(reader.client(), VM, root));
  EXPECT_EQ(reader.standin().calls(), calls);
  EXPECT_EQ(reader.client().hung_window, VM);
  EXPECT_NE(log.text().find("[WARN] window Auftrag: myJACK does not answer, the reader waits"), std::string::npos);
  // Refused: a selection count taken as "selectable", so nothing below is visited.
  EXPECT_TRUE(is_selectable(reader.client(), VM, root));
  // The point lookup is refused and returns nothing.
  EXPECT_FALSE(context_at_point(reader.client(), VM, root, 100, 100));
}

TEST(BridgeCalls, MyJackWindows) {
  json fixture = bridge_fixture();
  json& windows = fixture["windows"];
  auto add = [&](WindowHandle handle, std::string klass, std::string title, bool java = true) {
    windows.push_back({{"handle", handle}, {"vmID", 9}, {"class", klass}, {"title", title}, {"java", java}});
  };
  // Only 2001 and 2006 pass besides the fixture's own 1001: 2002 lacks the program's name, 2003
  // and 2005 have another window class, and 2004 is not Java; the name may stand anywhere in the
  // title and in any case.
  add(2001, "SunAwtFrame", "MYJACK Kundenliste");
  add(2002, "SunAwtFrame", "Buchhaltung");
  add(2003, "Firefox", "myjack handbuch");
  add(2004, "SunAwtFrame", "myJACK", false);
  add(2005, "SunAwtDialog", "myJACK Hinweis");
  add(2006, "SunAwtFrame", "Auftrag \u00dcbersicht myJACK");
  StandInReader reader(fixture);
  EXPECT_EQ(find_myjack_windows(reader.client()), (std::vector<WindowHandle>{1001, 2001, 2006}));
  // With a hang recorded the search returns nothing and makes no bridge call.
  reader.client().hung_since = reader.clock().now();
  auto calls = reader.standin().calls();
  EXPECT_TRUE(find_myjack_windows(reader.client()).empty());
  EXPECT_EQ(reader.standin().calls(), calls);
}

TEST(BridgeCalls, TheWindowCacheFollowsTheWindows) {
  json fixture = bridge_fixture();
  json second = fixture["windows"][0];
  second["handle"] = 1002;
  second["vmID"] = 8;
  // The new window is inserted before the existing one, so the cache keeps the order in which
  // windows are found.
  fixture["windows"].insert(fixture["windows"].begin(), second);
  StandInReader reader(fixture);
  refresh_window_contexts(reader.client(), reader.windows(), find_myjack_windows(reader.client()));
  ASSERT_EQ(reader.windows().size(), 2u);
  EXPECT_EQ(reader.windows()[0].window, 1002u);
  EXPECT_EQ(reader.windows()[1].window, 1001u);
  // The cached root of vmID 8 is its only live reference.
  EXPECT_EQ(reader.standin().live_references(8), 1);

  // Closed: gone from the cache with its objects.
  ASSERT_TRUE(reader.standin().apply({{"window", 1002}, {"closed", true}}));
  refresh_window_contexts(reader.client(), reader.windows(), find_myjack_windows(reader.client()));
  ASSERT_EQ(reader.windows().size(), 1u);
  EXPECT_EQ(reader.windows()[0].window, 1001u);
  EXPECT_EQ(reader.standin().live_references(8), 0);

  // Back again: appended behind the one kept.
  ASSERT_TRUE(reader.standin().apply({{"window", 1002}, {"closed", false}}));
  refresh_window_contexts(reader.client(), reader.windows(), find_myjack_windows(reader.client()));
  ASSERT_EQ(reader.windows().size(), 2u);
  EXPECT_EQ(reader.windows()[1].window, 1002u);

  // Nothing changes while a hang is recorded.
  ASSERT_TRUE(reader.standin().apply({{"window", 1002}, {"closed", true}}));
  reader.client().hung_since = reader.clock().now();
  // Even given a list without 1002, the cache stays unchanged during a hang; hung_since is cleared
  // before the reader ends, since releases made during a hang would be put off.
  refresh_window_contexts(reader.client(), reader.windows(), {1001});
  EXPECT_EQ(reader.windows().size(), 2u);
  reader.client().hung_since.reset();
  reader.end_reader();
  EXPECT_EQ(reader.standin().live_references(), 0);
  EXPECT_TRUE(reader.standin().misuses().empty());
}

TEST(BridgeCalls, ContextInfoTextsFromUtf16) {
  json fixture = bridge_fixture();
  // 1500 characters is longer than the name field holds; the result comes back cut to 1023 bytes.
  std::string long_name(1500, 'x');
  fixture["windows"][0]["tree"] = json::array(
      {{{"role", "label"}, {"name", "Stra\u00dfe \U0001F600"}, {"rect", {1, 2, 3, 4}}},
       {{"role", "label"}, {"name", long_name}, {"states", "enabled, visible ,showing"}}});
  StandInReader reader(fixture);
  JavaObject root = root_of(reader);
  JavaRef first = child_at(reader.client(), VM, root, 0);
  auto info = context_info(reader.client(), VM, first.get());
  ASSERT_TRUE(info);
  // The character outside the BMP arrives as a UTF-16 surrogate pair and must come back as a
  // single four-byte UTF-8 sequence.
  EXPECT_EQ(info->name, "Stra\u00dfe \U0001F600");
  EXPECT_EQ(info->role, "label");
  EXPECT_EQ(info->rect, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(info->index_in_parent, 0);
  JavaRef second = child_at(reader.client(), VM, root, 1);
  auto cut = context_info(reader.client(), VM, second.get());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->name.size(), 1023u);
  EXPECT_TRUE(states_contain(cut->states, "visible"));
  EXPECT_FALSE(states_contain(cut->states, "checked"));
}

}  // namespace
}  // namespace brelvano
