/*
 * Tests for how tasks reach the window reader thread: a ReaderHandle puts requests on a shared
 * channel and posts a wake message to the reader's thread queue, and only a running reader takes
 * them. The ask functions wait for the reader's one-shot answer for a bounded time and give up at
 * once when there is no reader. Exports are noted per path with a pending order-number answer,
 * which can be taken only once. Folder changes are forwarded as paths, and each failure variant
 * has a printable name.
 */
#include "window_auftrag/reader_requests.hpp"

#include <future>

#include <gtest/gtest.h>

#include "support/fake_reader.hpp"
#include "support/test_support.hpp"
#include "window_auftrag/thread_messages.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeReader;
using testing::run_on;

struct ReaderRequests : ::testing::Test {
  Runtime runtime{2, 2};
  // A tenth of program time: a one-second limit takes 100 ms.
  std::shared_ptr<WindowReaderState> state = new_window_reader_state(std::make_shared<Clock>(0.1));

  // Asks for the order number shown and notes the pending answer for the path.
  bool note(const fs::path& path) {
    // An empty reply means no reader could take the request, so nothing is kept for the path and
    // the caller sees false.
    auto reply = request_auftrag_snapshot(*state);
    if (!reply) return false;
    keep_recent_export(*state, path, std::move(*reply));
    return true;
  }
};

// Sending needs both the running flag set and an open channel; a cleared flag leaves the channel
// empty, while a running reader gets one queued request plus one READER_WAKE_MESSAGE.
TEST_F(ReaderRequests, ARequestReachesOnlyARunningReader) {
  auto requests = std::make_shared<Channel<ReaderRequest>>();
  auto running = std::make_shared<std::atomic<bool>>(false);
  MessageQueue queue;
  ReaderHandle handle(requests, running, queue.id());
  EXPECT_FALSE(send_reader_request(handle, WindowReachable{make_oneshot<bool>().first}));
  EXPECT_EQ(requests->size(), 0u);  // nothing queued for a reader that has ended

  running->store(true);
  EXPECT_TRUE(send_reader_request(handle, WindowReachable{make_oneshot<bool>().first}));
  EXPECT_EQ(requests->size(), 1u);
  EXPECT_EQ(queue.wait(std::chrono::steady_clock::now()), READER_WAKE_MESSAGE);

  requests->close();  // the reader's end is gone
  EXPECT_FALSE(send_reader_request(handle, WindowReachable{make_oneshot<bool>().first}));
}

// The thread id belongs to a queue that no longer exists, so posting the wake fails and send
// reports false, yet the request stays queued for whoever next drains the channel.
TEST_F(ReaderRequests, ARequestThatCannotWakeTheReaderWaitsOnTheChannel) {
  auto requests = std::make_shared<Channel<ReaderRequest>>();
  std::uint32_t gone_thread = 0;
  {
    MessageQueue queue;
    gone_thread = queue.id();
  }
  ReaderHandle handle(requests, std::make_shared<std::atomic<bool>>(true), gone_thread);
  EXPECT_FALSE(send_reader_request(handle, WindowReachable{make_oneshot<bool>().first}));
  EXPECT_EQ(requests->size(), 1u);
}

// The queue holds exactly one QUIT_MESSAGE and then nothing, so the moved-from handle sends no
// quit of its own.
TEST_F(ReaderRequests, DroppingTheHandleTellsTheReaderToQuit) {
  MessageQueue queue;
  auto requests = std::make_shared<Channel<ReaderRequest>>();
  {
    ReaderHandle handle(requests, std::make_shared<std::atomic<bool>>(true), queue.id());
    ReaderHandle moved = std::move(handle);  // only the last owner stops the reader
  }
  EXPECT_EQ(queue.wait(std::chrono::steady_clock::now()), QUIT_MESSAGE);
  EXPECT_EQ(queue.wait(std::chrono::steady_clock::now()), std::nullopt);
}

// With the clock at a tenth, the one-second limit is 100 ms of real time: without a reader the
// answer comes well under it, while a silent reader makes the ask wait at least that long.
TEST_F(ReaderRequests, WindowReachableAsksTheReaderForAtMostASecond) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_on(runtime, ask_window_reachable(state)));  // no reader: at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

  FakeReader reader(state);
  EXPECT_TRUE(run_on(runtime, ask_window_reachable(state)));
  reader.answer_reachable(false);
  EXPECT_FALSE(run_on(runtime, ask_window_reachable(state)));

  reader.stay_silent(true);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_on(runtime, ask_window_reachable(state)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

// Without a reader no snapshot is asked, so note fails and recent_exports stays empty.
TEST_F(ReaderRequests, NothingIsAskedWithoutAReader) {
  EXPECT_FALSE(request_auftrag_snapshot(*state));
  EXPECT_FALSE(note("/tmp/a.pdf"));
  EXPECT_TRUE(state->recent_exports.lock()->empty());
}

// A path never noted yields an empty result and no log line; a noted path yields the order once
// and is then removed.
TEST_F(ReaderRequests, TheNotedOrderNumberIsTakenOnce) {
  testing::LogCapture log;
  FakeReader reader(state);
  EXPECT_FALSE(run_on(runtime, take_window_auftrag(state, "/t/never.pdf")));
  EXPECT_EQ(log.text().find("window Auftrag"), std::string::npos);  // nothing noted, nothing logged

  ASSERT_TRUE(note("/t/a.pdf"));
  auto answer = run_on(runtime, take_window_auftrag(state, "/t/a.pdf"));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "4711");
  EXPECT_NE(log.text().find("[brelvano_connect_lib::window_auftrag][INFO] window Auftrag read"), std::string::npos);
  EXPECT_FALSE(run_on(runtime, take_window_auftrag(state, "/t/a.pdf")));  // taken out
}

// The taken answer carries the reader's own failure; a reader that stays silent or is dropped from
// its slot before answering ends as NoAnswer.
TEST_F(ReaderRequests, AnOrderNumberNotReadGivesTheReadersFailure) {
  testing::LogCapture log;
  FakeReader reader(state);
  reader.answer_auftrag(std::unexpected(AuftragFailure::no_header));
  ASSERT_TRUE(note("/t/a.pdf"));
  auto answer = run_on(runtime, take_window_auftrag(state, "/t/a.pdf"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, AuftragAnswer(std::unexpected(AuftragFailure::no_header)));
  EXPECT_NE(log.text().find("window Auftrag not read (NoHeader)"), std::string::npos);

  // No answer within the second, or a reader that ends without one: NoAnswer.
  reader.stay_silent(true);
  ASSERT_TRUE(note("/t/b.pdf"));
  answer = run_on(runtime, take_window_auftrag(state, "/t/b.pdf"));
  EXPECT_EQ(*answer, AuftragAnswer(std::unexpected(AuftragFailure::no_answer)));
  ASSERT_TRUE(note("/t/c.pdf"));
  state->reader.lock()->reset();
  answer = run_on(runtime, take_window_auftrag(state, "/t/c.pdf"));
  EXPECT_EQ(*answer, AuftragAnswer(std::unexpected(AuftragFailure::no_answer)));
  EXPECT_NE(log.text().find("window Auftrag not read (NoAnswer)"), std::string::npos);
}

// Noting a path twice keeps one map entry; the fake reader holds both askers, but the first one's
// answer is no longer awaited because its entry was replaced.
TEST_F(ReaderRequests, AnExportNotedAgainReplacesTheEarlierRequest) {
  FakeReader reader(state);
  reader.stay_silent(true);
  ASSERT_TRUE(note("/t/a.pdf"));
  ASSERT_TRUE(note("/t/a.pdf"));
  EXPECT_EQ(state->recent_exports.lock()->size(), 1u);
  ASSERT_TRUE(testing::eventually([&] { return reader.held_askers_waiting().size() == 2; }));
  EXPECT_EQ(reader.held_askers_waiting(), (std::vector<bool>{false, true}));  // only the later one is awaited
}

// Pruning happens only while another export is being noted: an entry exactly RECENT_EXPORT_KEEP
// old goes, while one noted 10 s later stays.
TEST_F(ReaderRequests, OldEntriesGoOnlyWhenAnotherExportIsNoted) {
  FakeReader reader(state);
  auto now = state->clock->steady_now();
  state->recent_exports.with([&](std::unordered_map<std::string, RecentExport>& exports) {
    exports.emplace("/t/old.pdf", RecentExport{now - RECENT_EXPORT_KEEP, make_oneshot<AuftragAnswer>().second});
    exports.emplace("/t/young.pdf", RecentExport{now - RECENT_EXPORT_KEEP + 10s, make_oneshot<AuftragAnswer>().second});
  });
  EXPECT_EQ(state->recent_exports.lock()->size(), 2u);
  ASSERT_TRUE(note("/t/new.pdf"));
  auto exports = state->recent_exports.lock();
  EXPECT_FALSE(exports->contains("/t/old.pdf"));
  EXPECT_TRUE(exports->contains("/t/young.pdf"));
  EXPECT_TRUE(exports->contains("/t/new.pdf"));
}

// Create and modify changes pass their paths on in order; remove, other kinds and notifier trouble
// pass nothing, and once the channel is closed, paths are dropped without an error.
TEST(ForwardCreatedPaths, ForwardsCreatedAndChangedPathsInOrder) {
  Channel<fs::path> paths;
  forward_created_paths(FolderChange{ChangeKind::create, {"/a.pdf", "/b.pdf"}}, paths);
  forward_created_paths(FolderChange{ChangeKind::modify, {"/c.pdf"}}, paths);
  forward_created_paths(FolderChange{ChangeKind::remove, {"/d.pdf"}}, paths);
  forward_created_paths(FolderChange{ChangeKind::other, {"/e.pdf"}}, paths);
  forward_created_paths(std::unexpected(NotifierTrouble{NotifierTrouble::What::lost_events, std::nullopt, ""}), paths);
  std::vector<fs::path> got;
  while (auto path = paths.try_receive()) got.push_back(*path);
  EXPECT_EQ(got, (std::vector<fs::path>{"/a.pdf", "/b.pdf", "/c.pdf"}));

  paths.close();
  forward_created_paths(FolderChange{ChangeKind::create, {"/f.pdf"}}, paths);  // dropped quietly
  EXPECT_EQ(paths.size(), 0u);
}

// Each name is the variant written in CamelCase, and no_answer reads the same in all three failure
// kinds.
TEST(ReaderFailures, AreNamedByTheirVariant) {
  EXPECT_EQ(failure_name(AuftragFailure::no_window), "NoWindow");
  EXPECT_EQ(failure_name(AuftragFailure::no_answer), "NoAnswer");
  EXPECT_EQ(failure_name(ContainerFailure::not_in_container), "NotInContainer");
  EXPECT_EQ(failure_name(ContainerFailure::no_answer), "NoAnswer");
  EXPECT_EQ(failure_name(DocumentsFailure::changed), "Changed");
  EXPECT_EQ(failure_name(DocumentsFailure::no_answer), "NoAnswer");
}

}  // namespace
}  // namespace brelvano
