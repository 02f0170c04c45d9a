#include "app/lists.hpp"

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "dock/dock_state.hpp"
#include "support/sha256.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

ActivityItem activity(std::string id, std::string trip_id = "") {
  ActivityItem item;
  item.id = std::move(id);
  item.at = "2025-01-01T00:00:00Z";
  item.file_name = "a.pdf";
  item.message = "m";
  if (!trip_id.empty()) item.trip = Trip{trip_id, "Rom"};
  return item;
}

// The service counting as reachable again leaves each queued document its retry time
// (as queue.json keeps it, also across a restart) unless a status poll failed since:
// after a real outage every one is due at once.
TEST(Lists, GoingOnlineMakesEveryQueuedDocumentDueOnlyAfterAFailedPoll) {
  testing::TempDir dir;
  testing::LogCapture log;
  testing::TestCore t(dir.path());
  t.core->state.with([](StoreState& s) {
    for (int i = 0; i < 3; ++i) s.queue.push_back({std::to_string(i), "s", "f", "downloads", "d", "f", 2, 99'000});
  });
  set_online(*t.core, true);  // already online: nothing at all
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(fs::exists(dir / "queue.json"));
  EXPECT_TRUE(t.app->payloads("state-changed").empty());

  // An upload of the program's own failed; the next poll finds the service back.
  set_online(*t.core, false);
  EXPECT_TRUE(t.core->heartbeat_wake.pending());
  EXPECT_FALSE(t.core->queue_wake.pending());
  set_online(*t.core, true);
  EXPECT_TRUE(t.core->queue_wake.pending());
  EXPECT_TRUE(t.core->update_wake.pending());
  for (const auto& item : t.core->state.copy().queue) EXPECT_EQ(item.next_attempt_at, 99'000);
  EXPECT_NE(log.text().find("[INFO] server unreachable"), std::string::npos);
  EXPECT_NE(log.text().find("[INFO] server reachable again"), std::string::npos);
  EXPECT_EQ(t.app->payloads("state-changed").size(), 2u);

  note_failed_poll(*t.core);
  set_online(*t.core, true);
  for (const auto& item : t.core->state.copy().queue) EXPECT_EQ(item.next_attempt_at, 0);
  EXPECT_NE(read_file(dir / "queue.json").find("\"nextAttemptAt\": 0"), std::string::npos);
}

// The outage is on record in settings.json, written once however often the poll fails,
// so the first answer after a restart ends it: every queued document is due, once.
TEST(Lists, AnOutageOnRecordOutlivesARestart) {
  testing::TempDir dir;
  {
    testing::TestCore t(dir.path());
    t.core->state.with([](StoreState& s) {
      for (int i = 0; i < 3; ++i) s.queue.push_back({std::to_string(i), "s", "f", "downloads", "d", "f", 5, 99'000});
      save_queue(s);
    });
    note_failed_poll(*t.core);
    EXPECT_NE(read_file(dir / "settings.json").find("\"outage\": true"), std::string::npos);
    // Changed in memory only: a second write would show it.
    t.core->state.lock()->settings.paused = true;
    note_failed_poll(*t.core);
    EXPECT_NE(read_file(dir / "settings.json").find("\"paused\": false"), std::string::npos) << "written again";
  }
  testing::TestCore t(dir.path());
  EXPECT_FALSE(t.core->online.load());
  set_online(*t.core, true);
  EXPECT_TRUE(t.core->queue_wake.pending());
  for (const auto& item : t.core->state.copy().queue) EXPECT_EQ(item.next_attempt_at, 0);
  EXPECT_NE(read_file(dir / "queue.json").find("\"nextAttemptAt\": 0"), std::string::npos);
  EXPECT_NE(read_file(dir / "settings.json").find("\"outage\": false"), std::string::npos);

  // Ended: an upload's own failure after it leaves the retry times alone.
  t.core->state.with([](StoreState& s) {
    for (auto& item : s.queue) item.next_attempt_at = 99'000;
  });
  set_online(*t.core, false);
  set_online(*t.core, true);
  for (const auto& item : t.core->state.copy().queue) EXPECT_EQ(item.next_attempt_at, 99'000);
}

TEST(Lists, ActivityIsReplacedInPlaceAndBounded) {
  testing::TempDir dir;
  testing::TestCore t(dir.path());
  for (int i = 0; i < 60; ++i) t.core->state.lock()->activity.push_back(activity("old" + std::to_string(i)));
  auto middle = activity("old30");
  middle.status = TransferStatus::failed;
  record_activity(*t.core, middle);
  auto state = t.core->state.copy();
  EXPECT_EQ(state.activity.size(), 60u);  // a list loaded longer than its bound stays until the next addition
  EXPECT_EQ(state.activity[30].status, TransferStatus::failed);
  record_activity(*t.core, activity("new"));
  state = t.core->state.copy();
  ASSERT_EQ(state.activity.size(), ACTIVITY_LIMIT);
  EXPECT_EQ(state.activity.front().id, "new");
  EXPECT_EQ(state.activity.back().id, "old48");
  EXPECT_EQ(t.app->payloads("activity").back(),
            R"({"id":"new","at":"2025-01-01T00:00:00Z","fileName":"a.pdf","status":"queued","message":"m","trip":null,"draftId":null})");
  EXPECT_NE(read_file(dir / "activity.json").find("\"id\": \"new\""), std::string::npos);
}

TEST(Lists, NewTripsKeepTheirPlaceAndTheNewestTwenty) {
  testing::TempDir dir;
  testing::TestCore t(dir.path());
  for (int i = 0; i < 20; ++i) record_new_trip(*t.core, activity("a" + std::to_string(i), "t" + std::to_string(i)));
  record_new_trip(*t.core, activity("again", "t5"));
  auto trips = t.core->new_trips.copy();
  EXPECT_EQ(trips[5].id, "again");
  record_new_trip(*t.core, activity("a20", "t20"));
  trips = t.core->new_trips.copy();
  ASSERT_EQ(trips.size(), NEW_TRIPS_LIMIT);
  EXPECT_EQ(trips.front().trip->id, "t1");
  mark_trips_seen(*t.core, {"t1", "t20", "unknown"});
  EXPECT_EQ(t.core->new_trips.copy().size(), 18u);
  EXPECT_EQ(t.app->payloads("new-trip").size(), 22u);
}

TEST(Lists, SeenDocumentsStayConsistent) {
  testing::TempDir dir;
  // A file that holds one text twice: the text stays known while a copy remains.
  std::string seen = "[\"dup\",\"dup\"";
  for (int i = 0; i < 4998; ++i) seen += ",\"h" + std::to_string(i) + "\"";
  write_file(dir / "seen.json", seen + "]");
  auto store = load_store(dir.path());
  mark_seen(store, "h0");  // known: nothing written
  EXPECT_EQ(read_file(dir / "seen.json"), seen + "]");
  mark_seen(store, "x1");
  EXPECT_EQ(store.seen_order.size(), SEEN_LIMIT);
  EXPECT_TRUE(store.seen.contains("dup"));
  mark_seen(store, "x2");
  EXPECT_FALSE(store.seen.contains("dup"));
  EXPECT_EQ(store.seen.size(), store.seen_order.size());
  mark_seen(store, "dup");  // counts as unseen again
  EXPECT_EQ(store.seen_order.back(), "dup");
}

TEST(Lists, ForgettingThePairing) {
  testing::TempDir dir;
  testing::TestCore t(dir.path());
  t.pair("tok");
  write_file(dir / "device-token", "tok");
  write_file(dir / "outbox" / "a.pdf", "%PDF");
  write_file(dir / "victim.pdf", "%PDF");
  const std::string kept_key = sha256_hex("c");  // the manual trip's copy is named by its key
  write_file(dir / "booking" / (kept_key + ".pdf"), "%PDF");
  t.core->state.with([&](StoreState& s) {
    s.queue.push_back({"1", "a", "a.pdf", "downloads", "d", "a.pdf"});
    s.queue.push_back({"2", "b", "b.pdf", "downloads", "d", (dir / "victim.pdf").string()});
    s.activity.push_back(activity("x"));
    s.skipped.push_back({"s", "d", SkipReason::list});
    mark_seen(s, "a");
    s.settings.autostart = true;
    s.settings.watch_folders = {"/w"};
    s.settings.markers = {{"b"}, {"ag"}, {"t"}, {"n"}};
    s.settings.last_transfer_at = "2025";
    s.settings.onboarded = true;
    s.settings.paused = true;
  });
  t.core->booking.lock()->files.push_back({"1", "c.pdf", BookingFileState::ready, std::nullopt, kept_key});
  t.core->booking.lock()->server_id = "srv";
  t.core->session_hashes.lock()->push_back("h");
  record_new_trip(*t.core, activity("n", "t"));
  RowMark row{"4711", "Rechnung", "R-1", "Rechnung", "05.02.2025"};
  t.core->booking.lock()->went.push_back({row, "abc"});
  t.core->dock->with([&](DockState& dock) {
    dock.reading = DocumentsReading{"4711"};
    dock.taken.push_back({row, "abc"});
  });

  forget_pairing(*t.core);

  EXPECT_FALSE(is_paired(*t.core));
  // The token rests until the service took it back: the caller settles it.
  EXPECT_EQ(t.credentials->token_entry(), "tok");
  EXPECT_EQ(read_file(dir / "device-token"), "tok");
  EXPECT_EQ(t.core->tokens.copy().owed, std::set<std::string>{"tok"});
  EXPECT_FALSE(fs::exists(dir / "outbox" / "a.pdf"));
  EXPECT_TRUE(fs::exists(dir / "victim.pdf"));  // only plain names inside the outbox are deleted
  EXPECT_FALSE(fs::exists(dir / "booking" / (kept_key + ".pdf")));  // no file names it any more
  for (const char* list : {"queue.json", "seen.json", "activity.json", "skipped.json"})
    EXPECT_EQ(read_file(dir / list), "[]") << list;
  auto settings = t.core->state.copy().settings;
  EXPECT_FALSE(settings.agency);
  EXPECT_EQ(settings.onboarded, false);
  EXPECT_FALSE(settings.paused);
  EXPECT_FALSE(settings.last_transfer_at);
  EXPECT_TRUE(settings.autostart);
  EXPECT_EQ(settings.watch_folders, std::vector<std::string>{"/w"});
  EXPECT_EQ(settings.markers, (Markers{{"b"}, {}, {"t"}, {"n"}}));
  EXPECT_TRUE(t.core->new_trips.copy().empty());
  EXPECT_TRUE(t.core->session_hashes.copy().empty());
  auto booking = t.core->booking.copy();
  EXPECT_TRUE(booking.files.empty());
  EXPECT_FALSE(booking.server_id);
  EXPECT_TRUE(booking.went.empty());
  EXPECT_EQ(t.app->payloads("booking").back(), R"({"files":[],"sending":false,"error":null})");
  EXPECT_NE(t.app->payloads("state-changed").back().find("\"paired\":false"), std::string::npos);
  // The dock shows nothing of the old pairing, and forgot what it took in it.
  auto dock = t.core->dock->copy();
  EXPECT_FALSE(dock.reading);
  EXPECT_TRUE(dock.taken.empty());
}

TEST(Lists, ARejectedTokenIsForgottenOnceAndOnlyWhileItIsHeld) {
  testing::TempDir dir;
  testing::LogCapture log;
  testing::TestCore t(dir.path());
  t.pair("new-token");
  on_token_rejected(*t.core, "old-token");  // a request made before the new pairing
  EXPECT_TRUE(is_paired(*t.core));

  std::vector<std::thread> rejections;
  for (int i = 0; i < 4; ++i) rejections.emplace_back([&] { on_token_rejected(*t.core, "new-token"); });
  for (auto& r : rejections) r.join();
  EXPECT_FALSE(is_paired(*t.core));
  auto text = log.text();
  auto first = text.find("token rejected by the server, back to setup");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("token rejected", first + 1), std::string::npos);
  EXPECT_EQ(t.app->posted_count(), 2u);  // the main window, and the tray rebuild
}

TEST(Lists, OptionalFoldersMoveToTheEnd) {
  testing::TempDir dir;
  testing::LogCapture log;
  testing::TestCore t(dir.path());
  set_optional_folder(*t.core, "downloads", true);
  set_optional_folder(*t.core, "desktop", true);
  set_optional_folder(*t.core, "downloads", true);
  EXPECT_EQ(t.core->state.copy().settings.optional_folders, (std::vector<std::string>{"desktop", "downloads"}));
  set_optional_folder(*t.core, "home", false);
  EXPECT_NE(log.text().find("optional folder home switched off"), std::string::npos);
  EXPECT_NE(read_file(dir / "settings.json").find("\"desktop\",\n    \"downloads\""), std::string::npos);
}

}  // namespace
}  // namespace brelvano
