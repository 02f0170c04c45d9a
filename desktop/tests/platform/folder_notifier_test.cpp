/*
 * Tests FolderNotifier, which watches folders and hands each change or trouble to one handler as a
 * NotifierResult: a success carries a ChangeKind and paths, and a failure carries a
 * NotifierTrouble with its kind and folder. A notifier is started with the handler, then given
 * folders to watch, and it stops reporting once destroyed. Recorder stores results under a mutex,
 * because the handler runs off the test thread, and wakes the waiters. Tests wait for a matching
 * result with a timeout, and use short sleeps only to show that nothing more arrives.
 */
#include "platform/folder_notifier.hpp"

#include <condition_variable>
#include <fstream>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_file;

// Collects what the notifier reports.
struct Recorder {
  // The tests also lock this mutex directly to count results in place.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<NotifierResult> results;

  NotifierHandler handler() {
    return [this](const NotifierResult& result) {
      std::lock_guard lock(mutex);
      results.push_back(result);
      changed.notify_all();
    };
  }

  // Waits until a result satisfies the predicate.
  template <class P>
  bool wait_for(P predicate, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    // The predicate is checked against results already stored before any waiting, and again on
    // each notification; false means the timeout passed.
    return changed.wait_for(lock, timeout, [&] {
      return std::any_of(results.begin(), results.end(), [&](const auto& r) { return predicate(r); });
    });
  }

  bool saw(ChangeKind kind, const fs::path& path) {
    return wait_for([&](const NotifierResult& r) {
      // A result that converts to true is a success; it matches when the kind agrees and the path
      // is among its paths.
      return r && r->kind == kind && std::find(r->paths.begin(), r->paths.end(), path) != r->paths.end();
    });
  }

  // Unlike saw, this does not wait: it checks only what has already arrived.
  bool saw_any(const fs::path& path) {
    std::lock_guard lock(mutex);
    return std::any_of(results.begin(), results.end(), [&](const NotifierResult& r) {
      return r && std::find(r->paths.begin(), r->paths.end(), path) != r->paths.end();
    });
  }

  std::size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

TEST(FolderNotifier, ReportsTheChangesOfAFoldersOwnEntries) {
  testing::TempDir dir;
  fs::create_directories(dir / "sub");
  Recorder recorder;
  auto notifier = FolderNotifier::start(recorder.handler());
  ASSERT_TRUE(notifier) << notifier.error();
  ASSERT_TRUE((*notifier)->watch(dir.path()));

  write_file(dir / "a.pdf", "first");
  EXPECT_TRUE(recorder.saw(ChangeKind::create, dir / "a.pdf"));
  // Closing the file after writing is reported as a modification.
  EXPECT_TRUE(recorder.saw(ChangeKind::modify, dir / "a.pdf"));  // written and closed

  fs::rename(dir / "a.pdf", dir / "b.pdf");  // both names, as modifications
  EXPECT_TRUE(recorder.saw(ChangeKind::modify, dir / "b.pdf"));
  {
    std::lock_guard lock(recorder.mutex);
    auto old_name = std::count_if(recorder.results.begin(), recorder.results.end(), [&](const auto& r) {
      return r && r->kind == ChangeKind::modify && r->paths == std::vector<fs::path>{dir / "a.pdf"};
    });
    // The old name appears as a lone path at least twice: once for the write's close and once for
    // the rename.
    EXPECT_GE(old_name, 2);  // the write's close and the rename's old name
  }

  fs::permissions(dir / "b.pdf", fs::perms::owner_read);
  // A permission change is reported as kind other.
  EXPECT_TRUE(recorder.saw(ChangeKind::other, dir / "b.pdf"));  // attributes

  fs::remove(dir / "b.pdf");
  EXPECT_TRUE(recorder.saw(ChangeKind::remove, dir / "b.pdf"));

  // Entries of a subfolder are not the folder's own.
  write_file(dir / "sub" / "deep.pdf", "x");
  write_file(dir / "marker", "x");
  EXPECT_TRUE(recorder.saw(ChangeKind::create, dir / "marker"));
  // This is checked only after the later marker has been seen, so a report for the deeper file
  // would already be stored.
  EXPECT_FALSE(recorder.saw_any(dir / "sub" / "deep.pdf"));
}

// Both removing and renaming away a watched folder must each give a folder_gone failure naming
// that folder.
TEST(FolderNotifier, ReportsAWatchedFolderThatGoesAwayOnce) {
  testing::TempDir dir;
  for (auto name : {"gone", "moved"}) fs::create_directories(dir / name);
  Recorder recorder;
  auto notifier = FolderNotifier::start(recorder.handler());
  ASSERT_TRUE(notifier);
  ASSERT_TRUE((*notifier)->watch(dir / "gone"));
  ASSERT_TRUE((*notifier)->watch(dir / "moved"));

  fs::remove(dir / "gone");
  fs::rename(dir / "moved", dir / "elsewhere");
  auto gone = [&](const fs::path& folder) {
    return [folder](const NotifierResult& r) {
      return !r && r.error().what == NotifierTrouble::What::folder_gone && r.error().folder == folder;
    };
  };
  EXPECT_TRUE(recorder.wait_for(gone(dir / "gone")));
  EXPECT_TRUE(recorder.wait_for(gone(dir / "moved")));
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(recorder.mutex);
  // After a short pause there are exactly two failures in all, so each vanished folder is reported
  // only once.
  EXPECT_EQ(std::count_if(recorder.results.begin(), recorder.results.end(), [](const auto& r) { return !r; }), 2);
}

TEST(FolderNotifier, ReportsLostChangesWhenTheKernelQueueOverflows) {
  testing::TempDir dir;
  std::size_t limit = 16384;
  // 16384 is kept when the kernel setting cannot be read.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit > 200000) GTEST_SKIP() << "the kernel keeps too many events to overflow in a test";

  // The handler holds the thread on the first change while the queue fills up.
  std::latch release(1);
  std::atomic<bool> first{true};
  Recorder recorder;
  auto record = recorder.handler();
  auto notifier = FolderNotifier::start([&](const NotifierResult& result) {
    // exchange lets only the first call block, so the notifier's thread stops reading while the
    // files below pile up events.
    if (first.exchange(false)) release.wait();
    record(result);
  });
  ASSERT_TRUE(notifier);
  ASSERT_TRUE((*notifier)->watch(dir.path()));
  // Each file makes at least two events (created, closed after writing).
  for (std::size_t i = 0; i <= limit; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  release.count_down();
  // After the release the notifier must report a lost_events failure; the long timeout allows for
  // draining the backlog first.
  EXPECT_TRUE(recorder.wait_for(
      [](const NotifierResult& r) { return !r && r.error().what == NotifierTrouble::What::lost_events; }, 20s));
}

TEST(FolderNotifier, NothingIsReportedOnceDestroyed) {
  testing::TempDir dir;
  Recorder recorder;
  auto notifier = FolderNotifier::start(recorder.handler());
  ASSERT_TRUE(notifier);
  // Watching a missing folder fails at once.
  EXPECT_FALSE((*notifier)->watch(dir / "missing"));  // the system's error, nothing watched
  ASSERT_TRUE((*notifier)->watch(dir.path()));
  write_file(dir / "before", "x");
  ASSERT_TRUE(recorder.saw(ChangeKind::create, dir / "before"));
  // Resetting the owning pointer destroys the notifier; the write below and the 50 ms pause then
  // must add no result.
  notifier->reset();
  auto seen = recorder.count();
  write_file(dir / "after", "x");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.count(), seen);
}

}  // namespace
}  // namespace brelvano
