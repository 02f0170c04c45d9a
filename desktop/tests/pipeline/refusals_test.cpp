// The refusal list: new entries, the bound, skipped.json and the event.
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "pipeline/refusals.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::TestCore;

// The file name is kept only for documents from the booking program's own folder refused as
// unreadable, not travel or another agency's. List and paperwork refusals, and every other origin,
// keep just the place.
TEST(NewSkippedItem, KeepsTheFileNameOnlyForTheBookingProgramsDocuments) {
  struct Case {
    SkipReason reason;
    FolderOrigin origin;
    bool keeps_name;
  };
  const std::vector<Case> cases{
      {SkipReason::unreadable, FolderOrigin::myjack_temp, true},
      {SkipReason::not_travel, FolderOrigin::myjack_temp, true},
      {SkipReason::other_agency, FolderOrigin::myjack_temp, true},
      {SkipReason::list, FolderOrigin::myjack_temp, false},
      {SkipReason::paperwork, FolderOrigin::myjack_temp, false},
      {SkipReason::unreadable, FolderOrigin::downloads, false},
      {SkipReason::not_travel, FolderOrigin::system_temp, false},
      {SkipReason::other_agency, FolderOrigin::watched_folder, false},
      {SkipReason::not_travel, FolderOrigin::manual, false},
  };
  for (const auto& c : cases) {
    // The arguments are reason, paperwork kind, place label, file name and origin.
    auto item = new_skipped_item(c.reason, std::nullopt, "myJACK", "Voucher.pdf", c.origin);
    EXPECT_EQ(item.file_name, c.keeps_name ? std::optional<std::string>("Voucher.pdf") : std::nullopt)
        << rec::word(c.reason) << " " << rec::word(c.origin);
    EXPECT_EQ(item.reason, c.reason);
    EXPECT_EQ(item.place, "myJACK");
  }
}

// Two calls in a row must give different ids. The id must be a lowercase version 4 UUID and the
// time an RFC 3339 UTC stamp to the second.
TEST(NewSkippedItem, FreshIdAndTimeEachTime) {
  auto first = new_skipped_item(SkipReason::paperwork, PaperworkKind::tax, std::nullopt, "", FolderOrigin::manual);
  auto second = new_skipped_item(SkipReason::paperwork, PaperworkKind::tax, std::nullopt, "", FolderOrigin::manual);
  EXPECT_NE(first.id, second.id);
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first.id, uuid));
  EXPECT_TRUE(std::regex_match(first.at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << first.at;
  EXPECT_EQ(first.kind, PaperworkKind::tax);
  // A place passed as none stays none, and a manual origin keeps no name.
  EXPECT_EQ(first.place, std::nullopt);
  EXPECT_EQ(first.file_name, std::nullopt);
}

// Twenty-two additions, the last a repeat of the twenty-first. The list keeps the newest
// SKIPPED_LIMIT entries, newest first, in memory and in skipped.json alike. Building the expected
// list needs SKIPPED_LIMIT to be at most 22.
TEST(AddSkippedItem, NewestFirstAndTheOldestFallsOff) {
  TempDir dir;
  TestCore test(dir.path());
  std::vector<SkippedItem> added;
  for (int i = 0; i < 21; ++i) {
    auto item = new_skipped_item(SkipReason::not_travel, std::nullopt, "Downloads", "a.pdf", FolderOrigin::downloads);
    added.push_back(item);
    add_skipped_item(*test.core, item);
  }
  // The same document refused again is a new entry, not a replacement.
  added.push_back(added.back());
  add_skipped_item(*test.core, added.back());

  // Reversing the additions and taking the first SKIPPED_LIMIT gives newest first, with the
  // repeated item twice at the front.
  std::deque<SkippedItem> expected(added.rbegin(), added.rbegin() + SKIPPED_LIMIT);
  EXPECT_EQ(test.core->state.lock()->skipped, expected);
  auto stored = rec::parse<std::deque<SkippedItem>>(read_file(dir / "skipped.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, expected);
  // Each addition sends one skipped event carrying only the new item in compact JSON, so the count
  // matches the additions, repeat included.
  EXPECT_EQ(test.app->payloads("skipped").size(), added.size());
  EXPECT_EQ(test.app->payloads("skipped").back(), rec::to_compact(added.back()));
}

// Pins the file byte for byte: two-space indentation, newest first, an absent kind, place or file
// name written as null, the key fileName, and no newline at the end.
TEST(AddSkippedItem, WritesTheExactFileFormat) {
  TempDir dir;
  TestCore test(dir.path());
  SkippedItem paperwork{"11111111-1111-4111-8111-111111111111", "2024-05-17T09:30:15Z", SkipReason::paperwork,
                        PaperworkKind::bank, std::nullopt, std::nullopt};
  SkippedItem unreadable{"22222222-2222-4222-8222-222222222222", "2024-05-17T09:31:00Z", SkipReason::unreadable,
                         std::nullopt, "myJACK", "Voucher - Auftrag 123456.pdf"};
  add_skipped_item(*test.core, paperwork);
  add_skipped_item(*test.core, unreadable);
  EXPECT_EQ(read_file(dir / "skipped.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"22222222-2222-4222-8222-222222222222\",\n"
            "    \"at\": \"2024-05-17T09:31:00Z\",\n"
            "    \"reason\": \"unreadable\",\n"
            "    \"kind\": null,\n"
            "    \"place\": \"myJACK\",\n"
            "    \"fileName\": \"Voucher - Auftrag 123456.pdf\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"11111111-1111-4111-8111-111111111111\",\n"
            "    \"at\": \"2024-05-17T09:30:15Z\",\n"
            "    \"reason\": \"paperwork\",\n"
            "    \"kind\": \"bank\",\n"
            "    \"place\": null,\n"
            "    \"fileName\": null\n"
            "  }\n"
            "]");
  // The event carries the same fields on one line without spaces.
  EXPECT_EQ(test.app->payloads("skipped").front(),
            R"({"id":"11111111-1111-4111-8111-111111111111","at":"2024-05-17T09:30:15Z","reason":"paperwork",)"
            R"("kind":"bank","place":null,"fileName":null})");
}

// The callback runs while the event is sent. The file must already hold the item, and a second
// thread must get the state lock within 2 s.
TEST(AddSkippedItem, EmitsAfterTheFileIsWrittenAndTheLockReleased) {
  TempDir dir;
  TestCore test(dir.path());
  std::string file_at_emit;
  bool lock_free_at_emit = false;
  std::future<void> taker;  // outlives the emit, so a held lock fails the test instead of hanging it
  test.app->watch_emits([&](std::string_view event) {
    if (event != "skipped") return;
    file_at_emit = read_file(dir / "skipped.json");
    // Another thread must get the main lock while the event is being sent.
    taker = std::async(std::launch::async, [&] { test.core->state.lock(); });
    // If add_skipped_item still held the lock, wait_for would time out and the check would fail.
    // The later taker.wait finishes once the lock is released.
    lock_free_at_emit = taker.wait_for(2s) == std::future_status::ready;
  });
  auto item = new_skipped_item(SkipReason::list, std::nullopt, std::nullopt, "", FolderOrigin::manual);
  add_skipped_item(*test.core, item);
  // Ensures the async thread has finished before the locals it captured go out of scope.
  taker.wait();
  EXPECT_NE(file_at_emit.find(item.id), std::string::npos);
  EXPECT_TRUE(lock_free_at_emit);
}

// An unknown id changes neither the file nor the events. Removing a known id rewrites the file and
// sends the whole remaining list, not the single entry.
TEST(RemoveSkippedItem, TakesOnlyThatEntryOutAndSendsTheListThatIsLeft) {
  TempDir dir;
  TestCore test(dir.path());
  std::vector<SkippedItem> added;
  for (auto reason : {SkipReason::not_travel, SkipReason::unreadable, SkipReason::paperwork}) {
    added.push_back(new_skipped_item(reason, std::nullopt, std::nullopt, "", FolderOrigin::manual));
    add_skipped_item(*test.core, added.back());
  }
  std::string before = read_file(dir / "skipped.json");
  remove_skipped_item(*test.core, "no-such-entry");
  EXPECT_EQ(read_file(dir / "skipped.json"), before);
  EXPECT_EQ(test.app->payloads("skipped").size(), 3u) << "an unknown id tells the pages nothing";

  remove_skipped_item(*test.core, added[1].id);
  // With the middle addition gone, the other two remain newest first.
  std::deque<SkippedItem> left{added[2], added[0]};
  EXPECT_EQ(test.core->state.lock()->skipped, left);
  EXPECT_EQ(rec::parse<std::deque<SkippedItem>>(read_file(dir / "skipped.json")), left);
  ASSERT_EQ(test.app->payloads("skipped").size(), 4u);
  EXPECT_EQ(test.app->payloads("skipped").back(), rec::to_compact(left));
}

}  // namespace
}  // namespace brelvano
