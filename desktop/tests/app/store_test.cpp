/*
 * Tests how the store loads and saves its data folder. Files that cannot be parsed are moved to
 * ".bad" and the store starts empty. Outbox copies that no queue entry names are requeued or
 * deleted according to seen.json and activity.json. State left by a run that ended half way is
 * repaired. Links in place of the data folder's own folders are never followed, and the work
 * folder is cleaned. Saves go through a ".tmp" file, so a failed write keeps the old file.
 */
#include "app/store.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "pipeline/booking.hpp"
#include "pipeline/intake.hpp"
#include "support/sha256.hpp"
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
  // The data folder is made owner-only (0700).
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
  // Among the cases are an empty file, a BOM, the wrong top-level type, trailing text and a
  // duplicate key. The array form is given attempts of 1.5, -1 and 4294967296 (2^32). There are
  // also values the parser rejects for status, reason, seen entries and settings.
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
    // Any one bad file leaves every list and the settings at their defaults.
    EXPECT_TRUE(store.queue.empty() && store.activity.empty() && store.skipped.empty() && store.seen.empty());
    EXPECT_EQ(store.settings, Settings{}) << c.file;
    EXPECT_FALSE(fs::exists(dir / c.file)) << c.file << ": " << c.bytes;
    // The bad file is moved aside byte for byte, so nothing is lost.
    EXPECT_EQ(read_file(dir / (std::string(c.file) + ".bad")), c.bytes) << c.file;
    EXPECT_NE(log.text().find(std::string("[WARN] ") + c.file + " unreadable ("), std::string::npos) << log.text();
  }
}

TEST(Store, AFileThatExistsButCannotBeReadIsNotSilentlyDropped) {
  testing::TempDir dir;
  testing::LogCapture log;
  // A folder named like the file cannot be read. It is moved aside and logged like bad content,
  // while a missing file is neither.
  fs::create_directory(dir / "activity.json");  // reading a folder fails
  auto store = load_store(dir.path());
  EXPECT_TRUE(fs::is_directory(dir / "activity.json.bad"));
  EXPECT_NE(log.text().find("activity.json unreadable ("), std::string::npos);
  // A missing file stays silent.
  EXPECT_EQ(log.text().find("queue.json"), std::string::npos);
}

// The outbox copy's name: the document's key.
std::string key_of(const std::string& text) { return sha256_hex(text); }

// A queued activity entry as the upload queue writes it.
std::string queued_entry(const std::string& id, const std::string& key, const std::string& name, const std::string& origin) {
  return fmt::format(R"({{"id":"{}","at":"2025-03-04T09:15:27Z","fileName":"{}","status":"queued",)"
                     R"("message":"Wird übertragen.","trip":null,"draftId":null,"sha256":"{}","origin":"{}"}})",
                     id, name, key, origin);
}

// When no item has the key, a static empty item is returned, so the checks fail instead of reading
// past the end.
const QueueItem& item_of(const StoreState& store, const std::string& key) {
  static const QueueItem none;
  auto item = std::find_if(store.queue.begin(), store.queue.end(), [&](const QueueItem& q) { return q.sha256 == key; });
  return item == store.queue.end() ? none : *item;
}

// Three documents were queued while the service was away, then queue.json was
// garbled. Their copies were kept at the next start, but with nothing naming them any
// more the start after that deleted them all, while the seen documents kept their
// folders' copies from ever being taken in again.
TEST(Store, AnUnreadableQueueLeavesItsDocumentsQueuedAcrossStarts) {
  testing::TempDir dir;
  testing::LogCapture log;
  std::vector<std::string> keys = {key_of("eins"), key_of("zwei"), key_of("drei")};
  for (const auto& key : keys) write_file(dir / "outbox" / (key + ".pdf"), "%PDF");
  write_file(dir / "seen.json", rec::to_pretty(std::deque<std::string>(keys.begin(), keys.end())));
  // The third one's entry has left the activity list.
  write_file(dir / "activity.json", "[" + queued_entry("id-1", keys[0], "Reise-1.pdf", "myjack-temp") + "," +
                                        queued_entry("id-2", keys[1], "Reise-2.pdf", "downloads") + "]");
  write_file(dir / "queue.json", "{garbage");

  // Two starts must give the same result. The first rebuilds the queue from the outbox; the second
  // reads the queue.json the first wrote.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    auto store = load_store(dir.path());
    ASSERT_EQ(store.queue.size(), 3u);
    for (const auto& key : keys) {
      EXPECT_EQ(item_of(store, key).file, key + ".pdf");
      EXPECT_TRUE(fs::exists(dir / "outbox" / (key + ".pdf")));
    }
    // Its outcome will replace the entry that shows it queued.
    EXPECT_EQ(item_of(store, keys[0]).id, "id-1");
    EXPECT_EQ(item_of(store, keys[0]).file_name, "Reise-1.pdf");
    EXPECT_EQ(item_of(store, keys[0]).origin, "myjack-temp");
    EXPECT_EQ(item_of(store, keys[0]).detected_at, "2025-03-04T09:15:27Z");
    EXPECT_EQ(item_of(store, keys[1]).origin, "downloads");
    // With no activity entry, the third item gets a default file name and origin.
    EXPECT_EQ(item_of(store, keys[2]).file_name, "Dokument.pdf");
    EXPECT_EQ(item_of(store, keys[2]).origin, "watched-folder");
    EXPECT_EQ(rec::parse<std::vector<QueueItem>>(read_file(dir / "queue.json")), store.queue);
  }
  EXPECT_EQ(read_file(dir / "queue.json.bad"), "{garbage");
  EXPECT_NE(log.text().find("[WARN] outbox copies that no queued item named are queued again: 3"), std::string::npos)
      << log.text();
}

// What decides over an outbox copy that no readable queue names.
TEST(Store, AnOutboxCopyNoQueueNamesIsQueuedOnlyWhenItWasNeverUploaded) {
  struct Case {
    const char* what;
    std::string name;
    const char* seen_file;  // none: missing
    std::optional<std::string> activity_status;  // of the document's entry, when it has one
    bool queued;
    bool kept;
  };
  const std::string key = key_of("Reise");
  const std::string seen = fmt::format(R"(["{}"])", key);
  // A copy is requeued only when it may never have been uploaded: it was seen but has no entry,
  // its entry is still queued, or seen.json cannot be read. If it was never seen, or its entry
  // shows an outcome, it is deleted. A name that is not a lowercase key is left alone.
  const Case cases[] = {
      {"never handled: its folder's copy is taken in again", key + ".pdf", nullptr, std::nullopt, false, false},
      {"uploaded, the copy not yet deleted", key + ".pdf", seen.c_str(), "created", false, false},
      {"refused by the service, the copy not yet deleted", key + ".pdf", seen.c_str(), "failed", false, false},
      {"handled, its entry gone from the list", key + ".pdf", seen.c_str(), std::nullopt, true, true},
      {"waiting, and seen.json missing", key + ".pdf", nullptr, "queued", true, true},
      {"seen.json unreadable", key + ".pdf", "[", std::nullopt, true, true},
      {"a name the program never gives", "Reise.pdf", nullptr, std::nullopt, false, true},
      {"a key in upper case", std::string(64, 'A') + ".pdf", nullptr, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    write_file(dir / "outbox" / c.name, "%PDF");
    if (c.seen_file) write_file(dir / "seen.json", c.seen_file);
    if (c.activity_status) {
      std::string entry = queued_entry("id-1", key, "Reise.pdf", "downloads");
      // 8 is the length of "\"queued\"", which is replaced by the case's status.
      entry.replace(entry.find("\"queued\""), 8, fmt::format("\"{}\"", *c.activity_status));
      write_file(dir / "activity.json", "[" + entry + "]");
    }
    auto store = load_store(dir.path());
    EXPECT_EQ(store.queue.size(), c.queued ? 1u : 0u);
    EXPECT_EQ(fs::exists(dir / "outbox" / c.name), c.kept);
    if (c.queued) {
      EXPECT_TRUE(store.seen.contains(key)) << "queued, so handled";
    }
  }
}

TEST(Store, WhatARunThatEndedHalfWayLeftIsPutRight) {
  testing::TempDir dir;
  const std::string queued = key_of("queued");
  const std::string uploaded = key_of("uploaded");
  // Killed after queue.json got the document and before seen.json did; and after
  // another one left queue.json and before its copy was deleted.
  write_file(dir / "queue.json", fmt::format(R"([{{"id":"i","sha256":"{0}","fileName":"f.pdf","origin":"downloads",)"
                                             R"("detectedAt":"d","file":"{0}.pdf","attempts":0,"nextAttemptAt":0,)"
                                             R"("fileTime":0}}])",
                                             queued));
  write_file(dir / "seen.json", R"(["a"])");
  write_file(dir / "outbox" / (queued + ".pdf"), "%PDF");
  write_file(dir / "outbox" / (uploaded + ".pdf"), "%PDF");
  auto store = load_store(dir.path());
  // The queued document is added to the end of seen.json. The other copy is named by no queue
  // entry and is not in seen, so it is deleted.
  EXPECT_EQ(store.seen_order, (std::deque<std::string>{"a", queued}));
  EXPECT_TRUE(store.seen.contains(queued));
  EXPECT_EQ(rec::parse<std::deque<std::string>>(read_file(dir / "seen.json")), store.seen_order);
  EXPECT_TRUE(fs::exists(dir / "outbox" / (queued + ".pdf")));
  EXPECT_FALSE(fs::exists(dir / "outbox" / (uploaded + ".pdf")));
}

// A folder of the data folder replaced by a link to another place: the start once
// emptied that place.
TEST(Store, ALinkInPlaceOfAFolderOfTheDataFolderIsNeverFollowed) {
  struct Case {
    const char* folder;
    std::function<void(const fs::path&)> start;
    std::string ours;  // a name the program gives its files there
  };
  const std::string key = key_of("Reise");
  const Case cases[] = {
      {"outbox", [](const fs::path& data) { load_store(data); }, key + ".pdf"},
      {"work", [](const fs::path& data) { remove_leftover_work(data); }, "0f3c2a9e-5b7d-4e21-9a6b-3c8d1e2f4a5b.pdf"},
      {"booking", [](const fs::path& data) { load_booking(data); }, key + ".pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    testing::TempDir dir;
    testing::LogCapture log;
    fs::path data = dir / "data";
    fs::path elsewhere = dir / "elsewhere";
    write_file(elsewhere / c.ours, "%PDF");
    write_file(elsewhere / "Brief.pdf", "%PDF");
    fs::create_directories(data);
    // The data folder's folder is a link to a place holding both one of the program's names and a
    // foreign file. Starting must remove the link and leave both files untouched.
    fs::create_directory_symlink(elsewhere, data / c.folder);
    c.start(data);
    EXPECT_TRUE(fs::exists(elsewhere / c.ours));
    EXPECT_TRUE(fs::exists(elsewhere / "Brief.pdf"));
    EXPECT_FALSE(fs::is_symlink(data / c.folder));
    EXPECT_NE(log.text().find(fmt::format("[WARN] symbolic link in place of a folder of the data folder removed: {}",
                                          c.folder)),
              std::string::npos)
        << log.text();
  }
}

// The work folder at start: the checks' own files go, nothing else.
TEST(Store, LeftoverWorkIsOnlyWhatTheChecksWrote) {
  testing::TempDir dir;
  const std::string uuid = "0f3c2a9e-5b7d-4e21-9a6b-3c8d1e2f4a5b";
  const std::vector<std::string> ours = {uuid + ".pdf", uuid + ".txt"};
  // Only a lowercase UUID with .pdf or .txt counts as a check's file; another extension, uppercase
  // or another name stays.
  const std::vector<std::string> others = {"Reise.pdf", uuid + ".doc", "0F3C2A9E-5B7D-4E21-9A6B-3C8D1E2F4A5B.pdf",
                                           "notizen.txt"};
  for (const auto& name : ours) write_file(dir / "work" / name, "x");
  for (const auto& name : others) write_file(dir / "work" / name, "x");
  remove_leftover_work(dir.path());
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir / "work" / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / "work" / name)) << name;
}

TEST(Store, ListsLoadWholeAndWriteBackInTheirForm) {
  testing::TempDir dir;
  // A queue item in array form is accepted, and its full outbox path is cut to the file name.
  write_file(dir / "queue.json", R"([["i","s","f.pdf","elsewhere","d",")" + (dir / "outbox" / "s.pdf").string() + R"("]])");
  write_file(dir / "seen.json", R"(["a","s","a"])");
  auto store = load_store(dir.path());
  ASSERT_EQ(store.queue.size(), 1u);
  EXPECT_EQ(store.queue[0].file, "s.pdf");  // a full path into the outbox becomes the copy's name
  EXPECT_EQ(store.queue[0].origin, "elsewhere");
  // Duplicates stay in seen_order (3 entries) but count once in seen (2).
  EXPECT_EQ(store.seen_order.size(), 3u);
  EXPECT_EQ(store.seen.size(), 2u);
  save_queue(store);
  // Saving writes the object form with every field, including defaults, and an empty queue becomes
  // "[]".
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
  // Only a plain file name is accepted. Empty, ".", "..", absolute paths, parent steps and
  // subfolders all give no path.
  for (const char* bad : {"", ".", "..", "/etc/passwd", "../x.pdf", "a/b.pdf"}) EXPECT_FALSE(outbox_copy_path("/d", bad)) << bad;
}

}  // namespace
}  // namespace brelvano
