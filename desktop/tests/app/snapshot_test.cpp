/*
 * Tests how Core's state becomes the app state model and its JSON, how the tray lists trips, and
 * how publish_state sends events and tray rebuilds. Each publish_state call sends one
 * state-changed event. A tray rebuild is posted to the UI thread only when none is pending; until
 * it runs, tray_state.waiting holds the newest model, and running it clears tray_dirty.
 */
#include "app/snapshot.hpp"

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "app/lists.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

// The Trip fields go in aggregate order: id, title, destination, an unset field, code.
ActivityItem with_trip(std::string id, std::string trip_id, std::string title, std::optional<std::string> code,
                       std::optional<std::string> destination = std::nullopt) {
  ActivityItem item;
  item.id = std::move(id);
  item.status = TransferStatus::created;
  item.trip = Trip{std::move(trip_id), std::move(title), std::move(destination), std::nullopt, std::move(code)};
  return item;
}

TEST(Snapshot, NotPairedHidesTheAgency) {
  testing::TempDir dir;
  testing::TestCore t(dir.path());
  // An agency is shown only once the device is paired, so an agency without a token yields paired,
  // onboarded and agency all false.
  t.core->state.lock()->settings.agency = Agency{"Sonne"};  // an agency without a token
  auto state = build_app_state(*t.core);
  EXPECT_FALSE(state.paired);
  EXPECT_FALSE(state.onboarded);
  EXPECT_FALSE(state.agency);
  EXPECT_FALSE(state.window_auftrag);  // the booking program is not installed
  EXPECT_FALSE(state.window_auftrag_restart);
  t.pair();
  t.core->state.lock()->settings.device = Device{std::nullopt, "PC"};
  auto json = serialize_app_state(build_app_state(*t.core));
  // Only the prefix and suffix are compared, so the watched folder list between them is not
  // checked here.
  EXPECT_TRUE(json.starts_with(
      R"({"paired":true,"onboarded":true,"agency":{"name":"Reisebüro Sonne","logoUrl":null,"contactEmail":null},"device":{"name":"PC"},"online":true,"paused":false,"autostart":false,"notifications":true,"version":"1.1.7","lastTransferAt":null,"pendingUploads":0,"sources":[{"id":"myjack","label":"myJACK","installed":false,"running":false}],"watchedFolders":[)"))
      << json;
  EXPECT_TRUE(json.ends_with(R"("update":{"state":"idle","version":null},"windowAuftrag":null,"windowAuftragRestart":false,"autoImport":true})"))
      << json;
}

TEST(Snapshot, WindowAuftragFollowsTheDetection) {
  testing::TempDir dir;
  testing::TestCore t(dir.path());
  // window_auftrag turns true once the first detected program counts as installed, and the restart
  // flag follows bridge_restart.
  t.core->programs.lock()->statuses[0].installed = true;
  t.core->state.lock()->settings.bridge_restart = true;
  auto state = build_app_state(*t.core);
  EXPECT_EQ(state.window_auftrag, true);
  EXPECT_TRUE(state.window_auftrag_restart);
}

TEST(Snapshot, TrayTripLabels) {
  // There is one label per trip id, taken from its first entry, so "OLD" for t1 is dropped. Codes
  // are trimmed. A 32-character title stays whole, while 33 are cut to 31 plus "…". A blank title
  // falls back to the destination.
  std::deque<ActivityItem> activity{
      with_trip("1", "t1", std::string(32, 'a'), " K1 "),
      with_trip("2", "t2", std::string(32, 'b') + "c", "K2"),
      with_trip("3", "t1", "older entry of t1", "OLD"),
      with_trip("4", "t4", "  ", "K4", "Mallorca & Ibiza"),
  };
  auto trips = tray_trips(activity);
  ASSERT_EQ(trips.size(), 3u);
  EXPECT_EQ(trips[0].text, std::string(32, 'a') + " · K1 kopieren");
  EXPECT_EQ(trips[0].code, "K1");
  EXPECT_EQ(trips[1].text, std::string(31, 'b') + "… · K2 kopieren");
  // '&' is doubled in the label text but stays single in the code that gets copied.
  EXPECT_EQ(trips[2].text, "Mallorca && Ibiza · K4 kopieren");

  // Trips whose code is blank or missing get no label. With neither title nor destination, "Reise"
  // is used. Runs of white space collapse to one space.
  std::deque<ActivityItem> special{
      with_trip("1", "t1", "x", "   "),                      // a code of blanks only
      with_trip("2", "t2", " ", "A&B", " "),                  // no title, no destination
      with_trip("3", "t3", "Grüße\t aus\n\nRom 😀😀", "C"),   // white space runs, wide characters
      with_trip("4", "t4", "y", std::nullopt),
  };
  trips = tray_trips(special);
  ASSERT_EQ(trips.size(), 2u);
  EXPECT_EQ(trips[0].text, "Reise · A&&B kopieren");
  EXPECT_EQ(trips[0].code, "A&B");
  EXPECT_EQ(trips[1].text, "Grüße aus Rom 😀😀 · C kopieren");
  // 31 letters plus two emoji make 33 characters, over the limit of 32, so the label is cut after
  // the letters.
  std::string label = std::string(31, 'x') + "😀😀";
  EXPECT_EQ(tray_trips({with_trip("1", "t", label, "C")})[0].text, std::string(31, 'x') + "… · C kopieren");
}

TEST(Snapshot, PublicationsWhileTheUiIsBusy) {
  testing::TempDir dir;
  testing::TestCore t(dir.path());
  t.pair();
  // Ten publications while the UI thread runs nothing: each sends its own event but only one
  // rebuild is posted.
  for (int i = 0; i < 10; ++i) {
    t.core->state.lock()->settings.stats.sent = static_cast<std::uint64_t>(i);
    t.core->state.lock()->queue.resize(static_cast<std::size_t>(i));
    publish_state(*t.core);
  }
  EXPECT_EQ(t.app->posted_count(), 1u);  // one tray rebuild scheduled
  auto events = t.app->payloads("state-changed");
  ASSERT_EQ(events.size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_NE(events[static_cast<std::size_t>(i)].find("\"pendingUploads\":" + std::to_string(i) + ","), std::string::npos);
  auto waiting = t.core->tray_state.copy().waiting;
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->app.pending_uploads, 9u);  // the rebuild sees the newest model
  t.app->run_posted();
  EXPECT_FALSE(t.core->tray_dirty.load());
  // Once the rebuild has run, the next publication posts a new one.
  publish_state(*t.core);
  EXPECT_EQ(t.app->posted_count(), 1u);
}

TEST(Snapshot, ConcurrentPublicationsNeverGoBackInTime) {
  testing::TempDir dir;
  testing::TestCore t(dir.path());
  std::vector<std::thread> threads;
  // Four threads × 50 queue growths each gives 200 pending uploads at the end.
  for (int n = 0; n < 4; ++n)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        t.core->state.lock()->queue.emplace_back();
        publish_state(*t.core);
      }
    });
  for (auto& th : threads) th.join();
  auto events = t.app->payloads("state-changed");
  std::uint64_t last = 0;
  for (const auto& e : events) {
    // 17 is the length of "\"pendingUploads\":", so at points to the number that follows.
    auto at = e.find("\"pendingUploads\":") + 17;
    std::uint64_t pending = std::stoull(e.substr(at));
    // Events must never go backwards, even though publications race each other.
    EXPECT_GE(pending, last);
    last = pending;
  }
  EXPECT_EQ(last, 200u);
  EXPECT_EQ(t.core->tray_state.copy().waiting->app.pending_uploads, 200u);
}

TEST(Snapshot, AFailedPostIsLoggedAndTheEventStillGoesOut) {
  testing::TempDir dir;
  testing::LogCapture log;
  testing::TestCore t(dir.path());
  // A post that fails is logged, and the event still goes out.
  t.app->fail_posts("loop ended");
  publish_state(*t.core);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::core][WARN] tray not refreshed: loop ended"), std::string::npos);
  EXPECT_EQ(t.app->payloads("state-changed").size(), 1u);
}

}  // namespace
}  // namespace brelvano
