#include "app/store.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(Store, FreshFolderCreatesOnlyTheOutbox) {
  testing::TempDir dir;
  auto store = load_store(dir / "data");
  EXPECT_TRUE(fs::is_directory(dir / "data" / "outbox"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "data")) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(fs::status(dir / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(store.settings, Settings{});
  EXPECT_TRUE(store.queue.empty());
}

struct ParseCase {
  const char* file;
  std::string bytes;
};

TEST(Store, UnusableFilesAreMovedAsideAndStartEmpty) {
  const std::string item = R"({"id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f"})";
  const ParseCase cases[] = {
      {"queue.json", ""},
      {"queue.json", "\xEF\xBB\xBF[]"},
      {"queue.json", "{}"},
      {"queue.json", "[" + item + "] x"},
      {"queue.json", R"([{"id":"i","id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f"}])"},
      {"queue.json", R"([["i","s","f","o","d","f",1.5]])"},
      {"queue.json", R"([["i","s","f","o","d","f",-1]])"},
      {"queue.json", R"([["i","s","f","o","d","f",4294967296]])"},
      {"activity.json", R"([{"id":"i","at":"a","fileName":"f","status":"sent","message":"m"}])"},
      {"skipped.json", R"([{"id":"i","at":"a","reason":"spam"}])"},
      {"seen.json", R"(["a", 1])"},
      {"settings.json", R"({"paused":null})"},
      {"settings.json", R"({"maxFileBytes":-1})"},
      {"settings.json", R"([null,null,false,true,false,null,[],[],{},0,null,null,{},{},false,null,null,true,null,false,true,1])"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::LogCapture log;
    write_file(dir / c.file, c.bytes);
    auto store = load_store(dir.path());
    EXPECT_TRUE(store.queue.empty() && store.activity.empty() && store.skipped.empty() && store.seen.empty());
    EXPECT_EQ(store.settings, Settings{}) << c.file;
    EXPECT_FALSE(fs::exists(dir / c.file)) << c.file << ": " << c.bytes;
    EXPECT_EQ(read_file(dir / (std::string(c.file) + ".bad")), c.bytes) << c.file;
    EXPECT_NE(log.text().find(std::string("[WARN] ") + c.file + " unreadable ("), std::string::npos) << log.text();
  }
}

TEST(Store, AFileThatExistsButCannotBeReadIsNotSilentlyDropped) {
  testing::TempDir dir;
  testing::LogCapture log;
  fs::create_directory(dir / "activity.json");  // reading a folder fails
  auto store = load_store(dir.path());
  EXPECT_TRUE(fs::is_directory(dir / "activity.json.bad"));
  EXPECT_NE(log.text().find("activity.json unreadable ("), std::string::npos);
  // A missing file stays silent.
  EXPECT_EQ(log.text().find("queue.json"), std::string::npos);
}

TEST(Store, QuarantinedQueueReportsOrphanedCopies) {
  testing::TempDir dir;
  testing::LogCapture log;
  write_file(dir / "outbox" / "a.pdf", "%PDF");
  write_file(dir / "outbox" / "b.pdf", "%PDF");
  write_file(dir / "queue.json", "[");
  load_store(dir.path());
  EXPECT_NE(log.text().find("[ERROR] queue.json was unreadable: 2 documents in the outbox are no longer queued"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(fs::exists(dir / "outbox" / "a.pdf"));
}

TEST(Store, WhatARunThatEndedHalfWayLeftIsPutRight) {
  testing::TempDir dir;
  // Killed after queue.json got the document and before seen.json did; and after
  // another one left queue.json and before its copy was deleted.
  write_file(dir / "queue.json", R"([{"id":"i","sha256":"q","fileName":"f.pdf","origin":"downloads","detectedAt":"d",)"
                                 R"("file":"q.pdf","attempts":0,"nextAttemptAt":0,"fileTime":0}])");
  write_file(dir / "seen.json", R"(["a"])");
  write_file(dir / "outbox" / "q.pdf", "%PDF");
  write_file(dir / "outbox" / "uploaded.pdf", "%PDF");
  auto store = load_store(dir.path());
  EXPECT_EQ(store.seen_order, (std::deque<std::string>{"a", "q"}));
  EXPECT_TRUE(store.seen.contains("q"));
  EXPECT_EQ(rec::parse<std::deque<std::string>>(read_file(dir / "seen.json")), store.seen_order);
  EXPECT_TRUE(fs::exists(dir / "outbox" / "q.pdf"));
  EXPECT_FALSE(fs::exists(dir / "outbox" / "uploaded.pdf"));
}

TEST(Store, ListsLoadWholeAndWriteBackInTheirForm) {
  testing::TempDir dir;
  write_file(dir / "queue.json", R"([["i","s","f.pdf","elsewhere","d",")" + (dir / "outbox" / "s.pdf").string() + R"("]])");
  write_file(dir / "seen.json", R"(["a","s","a"])");
  auto store = load_store(dir.path());
  ASSERT_EQ(store.queue.size(), 1u);
  EXPECT_EQ(store.queue[0].file, "s.pdf");  // a full path into the outbox becomes the copy's name
  EXPECT_EQ(store.queue[0].origin, "elsewhere");
  EXPECT_EQ(store.seen_order.size(), 3u);
  EXPECT_EQ(store.seen.size(), 2u);
  save_queue(store);
  EXPECT_EQ(read_file(dir / "queue.json"),
            "[\n  {\n    \"id\": \"i\",\n    \"sha256\": \"s\",\n    \"fileName\": \"f.pdf\",\n    \"origin\": "
            "\"elsewhere\",\n    \"detectedAt\": \"d\",\n    \"file\": \"s.pdf\",\n    \"attempts\": 0,\n    "
            "\"nextAttemptAt\": 0,\n    \"folder\": null,\n    \"fileTime\": 0\n  }\n]");
  store.queue.clear();
  save_queue(store);
  EXPECT_EQ(read_file(dir / "queue.json"), "[]");
}

TEST(Store, AFailedWriteKeepsTheOldFile) {
  testing::TempDir dir;
  testing::LogCapture log;
  auto store = load_store(dir.path());
  save_settings(store);
  auto before = read_file(dir / "settings.json");
  // The temporary file cannot be made (also for root, who ignores a read-only mode).
  fs::create_directory(dir / "settings.json.tmp");
  store.settings.paused = true;
  save_settings(store);
  EXPECT_EQ(read_file(dir / "settings.json"), before);
  EXPECT_TRUE(store.settings.paused);
  EXPECT_NE(log.text().find("[ERROR] could not write settings.json: Is a directory"), std::string::npos) << log.text();
}

TEST(Store, OutboxCopiesAreOnlyPlainNames) {
  EXPECT_EQ(outbox_copy_path("/d", "x.pdf"), fs::path("/d/outbox/x.pdf"));
  for (const char* bad : {"", ".", "..", "/etc/passwd", "../x.pdf", "a/b.pdf"}) EXPECT_FALSE(outbox_copy_path("/d", bad)) << bad;
}

}  // namespace
}  // namespace brelvano
