// The reader thread end to end: the stand-in bridge library found in a runtime folder
// of a temporary tree, loaded by the thread "window auftrag", which serves the
// requests of tasks until it is stopped. The program clock and the stand-in run four
// times as fast as real time, so the ten-second start limit and the four-second answer limit
// take a fraction of that.
#include "window_auftrag/reader.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "standin.hpp"
#include "support/bridge_fixture.hpp"
#include "support/test_support.hpp"
#include "window_auftrag/bridge_library.hpp"
#include "window_auftrag/container_report.hpp"
#include "window_auftrag/reader_requests.hpp"
#include "window_auftrag/thread_messages.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::LogCapture;
using testing::occurrences;
using testing::bridge_fixture;
using testing::run_on;

constexpr double SCALE = 0.25;

// Threads of this process named like the reader.
int reader_threads() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    if (testing::read_file(task.path() / "comm") == "window auftrag\n") ++count;
  return count;
}

// Waits (real time, bounded) until the condition holds.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct ReaderThread : ::testing::Test {
  testing::TempDir dir;
  testing::StandInLibrary bridge{dir.path(), SCALE};
  Runtime runtime{2, 2};
  std::shared_ptr<WindowReaderState> state = new_window_reader_state(std::make_shared<Clock>(SCALE));

  ~ReaderThread() override { forget_reader(*state); }

  void use_fixture(json fixture) { bridge.use_fixture(std::move(fixture)); }

  // The stand-in library as the bridge of a runtime folder; the reader asks the
  // window functions of the stand-in inside that copy.
  fs::path install_library(const std::string& runtime_folder) {
    fs::path library = bridge.install(runtime_folder);
    state->window_system = testing::StandInLibrary::windows(library);
    return library;
  }

  fs::path install_broken_library(const std::string& runtime_folder) { return bridge.install_broken(runtime_folder); }

  // The stand-in inside a loaded copy; it exists from the reader's registration on.
  std::shared_ptr<bridge_standin::StandIn> standin(const fs::path& library) {
    return testing::StandInLibrary::loaded(library);
  }

  std::optional<std::uint32_t> running_thread() {
    auto slot = state->reader.lock();
    if (!*slot || !(*slot)->running()) return std::nullopt;
    return (*slot)->thread_id();
  }

  // After the reader is stopped the bridge holds nothing of it and was never misused.
  void expect_clean_stop(const fs::path& library) {
    auto bridge = standin(library);
    ASSERT_TRUE(bridge);
    forget_reader(*state);
    EXPECT_EQ(reader_threads(), 0);
    EXPECT_EQ(bridge->live_references(), 0);
    EXPECT_TRUE(bridge->misuses().empty()) << ::testing::PrintToString(bridge->misuses());
  }
};

TEST_F(ReaderThread, StartsOnTheNewestRuntimeAndReportsWithinItsLimit) {
  LogCapture log;
  install_broken_library("jre-8.0.402");
  fs::path library = install_library("jre-17.0.10");
  auto start = std::chrono::steady_clock::now();
  ensure_reader(*state, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, state->clock->real(READER_START_LIMIT));
  auto thread = running_thread();
  ASSERT_TRUE(thread);
  EXPECT_EQ(*state->library.lock(), std::optional<fs::path>(library));
  EXPECT_EQ(reader_threads(), 1);
  EXPECT_TRUE(run_on(runtime, ask_window_reachable(state)));
  EXPECT_NE(log.text().find("[brelvano_connect_lib::window_auftrag::jab][INFO] window Auftrag: bridge client started"),
            std::string::npos);

  ensure_reader(*state, std::nullopt);  // a reader runs: nothing happens
  EXPECT_EQ(running_thread(), thread);
  EXPECT_EQ(reader_threads(), 1);
  expect_clean_stop(library);
  EXPECT_FALSE(state->reader.lock()->has_value());
  EXPECT_FALSE(state->library.lock()->has_value());
}

TEST_F(ReaderThread, ServesEveryKindOfRequestAndLeavesNothingBehind) {
  fs::path library = install_library("jre-17");
  ensure_reader(*state, std::nullopt);
  ASSERT_TRUE(running_thread());

  auto container = run_on(runtime, ask_container(state, 150ms, true));
  ASSERT_TRUE(container && *container);
  EXPECT_EQ(serialize_container_rows(**container),
            R"({"shownAuftrag":"4711","rows":[{"auftrag":"4711","startDate":"2025-03-05","endDate":"2025-03-12"},)"
            R"({"auftrag":"4712","startDate":null,"endDate":null}],"sameCustomer":true})");

  auto documents = run_on(runtime, ask_documents(state, false));
  ASSERT_TRUE(documents && *documents);
  EXPECT_EQ((*documents)->auftrag, "4711");
  EXPECT_EQ((*documents)->documents.size(), 3u);

  std::int64_t frame = (*documents)->frame;
  DocumentRow confirmation{(*documents)->documents[1], 0};
  auto point = run_on(runtime, ask_open_document(state, "4711", confirmation, frame));
  ASSERT_TRUE(point);
  EXPECT_EQ(run_on(runtime, ask_open_document(state, "4711", {{"", "", "kein solches Dokument", ""}, 0}, frame)),
            RowAnswer(std::unexpected(RowFailure::not_shown)));
  // Another window never answers for the one read, even with the same order.
  EXPECT_EQ(run_on(runtime, ask_open_document(state, "4711", confirmation, frame + 1)),
            RowAnswer(std::unexpected(RowFailure::not_shown)));

  auto reply = request_auftrag_snapshot(*state);
  ASSERT_TRUE(reply);
  keep_recent_export(*state, "/exports/a.pdf", std::move(*reply));
  auto auftrag = run_on(runtime, take_window_auftrag(state, "/exports/a.pdf"));
  ASSERT_TRUE(auftrag);
  EXPECT_EQ(*auftrag, AuftragAnswer("4711"));

  expect_clean_stop(library);
}

TEST_F(ReaderThread, WithoutALibraryEveryRequestAnswersNoReader) {
  auto start = std::chrono::steady_clock::now();
  ensure_reader(*state, (dir / "no-install").string());
  EXPECT_FALSE(state->reader.lock()->has_value());
  EXPECT_FALSE(state->library.lock()->has_value());
  EXPECT_EQ(reader_threads(), 0);

  EXPECT_FALSE(run_on(runtime, ask_container(state, 150ms, true)));
  EXPECT_FALSE(run_on(runtime, ask_documents(state, false)));
  EXPECT_EQ(run_on(runtime, ask_open_document(state, "4711", {{"", "", "Hotelvoucher", ""}, 0}, 1)),
            RowAnswer(std::unexpected(RowFailure::not_shown)));
  EXPECT_FALSE(run_on(runtime, ask_window_reachable(state)));
  EXPECT_FALSE(request_auftrag_snapshot(*state));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);  // no limit was waited out
}

TEST_F(ReaderThread, ALibraryThatDoesNotLoadLeavesNoReaderAndIsTriedAgain) {
  LogCapture log;
  install_broken_library("jre-17");
  ensure_reader(*state, std::nullopt);
  EXPECT_FALSE(state->reader.lock()->has_value());
  EXPECT_EQ(reader_threads(), 0);
  ensure_reader(*state, std::nullopt);
  EXPECT_EQ(occurrences(log.text(), "[WARN] window Auftrag: the bridge library did not load"), 2u);
  EXPECT_FALSE(run_on(runtime, ask_container(state, 150ms, true)));
}

TEST_F(ReaderThread, AReaderThatEndedIsNotStartedAgainOnTheSameLibrary) {
  fs::path library = install_library("jre-17");
  ensure_reader(*state, std::nullopt);
  auto thread = running_thread();
  ASSERT_TRUE(thread);
  ASSERT_TRUE(standin(library));

  // The thread ends on its own (as when its message loop fails).
  ASSERT_TRUE(post_thread_message(*thread, QUIT_MESSAGE));
  ASSERT_TRUE(eventually([&] { return reader_threads() == 0; }));
  EXPECT_FALSE(running_thread());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_on(runtime, ask_container(state, 150ms, true)));
  EXPECT_FALSE(run_on(runtime, ask_documents(state, false)));
  EXPECT_FALSE(run_on(runtime, ask_window_reachable(state)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);

  ensure_reader(*state, std::nullopt);
  EXPECT_EQ(reader_threads(), 0);
  EXPECT_TRUE(state->reader.lock()->has_value());  // the ended reader stays in its slot

  // Another library is a new start; so is the same one after the reader was forgotten.
  fs::path newer = install_library("jre-21");
  ensure_reader(*state, std::nullopt);
  EXPECT_TRUE(running_thread());
  EXPECT_EQ(*state->library.lock(), std::optional<fs::path>(newer));
  expect_clean_stop(newer);
  ensure_reader(*state, std::nullopt);
  EXPECT_TRUE(running_thread());
  EXPECT_EQ(reader_threads(), 1);
}

TEST_F(ReaderThread, WaitingRequestsAreServedOrderNumbersFirst) {
  json fixture = bridge_fixture();
  // Busy for less than an order-number request may wait.
  fixture["delays"] = json::array({{{"call", "isJavaWindow"}, {"ms", 400}, {"count", 1}}});
  use_fixture(fixture);
  install_library("jre-17");
  ensure_reader(*state, std::nullopt);
  ASSERT_TRUE(running_thread());

  // While the reader is busy, three requests come in; they wait as one batch.
  auto busy = make_oneshot<bool>();
  auto documents = make_oneshot<DocumentsAnswer>();
  auto auftrag = make_oneshot<AuftragAnswer>();
  auto container = make_oneshot<ContainerAnswer>();
  {
    auto slot = state->reader.lock();
    ASSERT_TRUE(send_reader_request(**slot, WindowReachable{std::move(busy.first)}));
    ASSERT_TRUE(send_reader_request(**slot, ReadDocuments{2s, std::move(documents.first), false}));
    ASSERT_TRUE(send_reader_request(**slot, AuftragNow{std::move(auftrag.first), state->clock->steady_now()}));
    ASSERT_TRUE(send_reader_request(**slot, ReadContainer{2s, std::move(container.first), true}));
  }
  EXPECT_EQ(run_on(runtime, await_reader_answer(state->clock, 4s, std::move(auftrag.second))),
            WaitResult<AuftragAnswer>("4711"));
  // The documents, asked before the number, are read only after it (their reading
  // pauses two seconds), and the container after them.
  auto early = run_on(runtime, await_reader_answer(state->clock, 0s, std::move(documents.second)));
  EXPECT_EQ(early, WaitResult<DocumentsAnswer>(std::unexpected(WaitEnd::timed_out)));
  auto last = run_on(runtime, await_reader_answer(state->clock, 8s, std::move(container.second)));
  EXPECT_TRUE(last && *last);
}

TEST_F(ReaderThread, ARequestThatComesDuringAPauseIsServedAfterIt) {
  fs::path library = install_library("jre-17");
  ensure_reader(*state, std::nullopt);
  ASSERT_TRUE(running_thread());
  auto bridge = standin(library);
  ASSERT_TRUE(bridge);

  auto container = make_oneshot<ContainerAnswer>();
  ASSERT_TRUE(send_reader_request(**state->reader.lock(), ReadContainer{3s, std::move(container.first), true}));
  ASSERT_TRUE(eventually([&] { return bridge->calls() > 0; }));
  std::this_thread::sleep_for(state->clock->real(1s));  // the reader pauses between its two reads
  auto reachable = make_oneshot<bool>();
  ASSERT_TRUE(send_reader_request(**state->reader.lock(), WindowReachable{std::move(reachable.first)}));

  auto reading = run_on(runtime, await_reader_answer(state->clock, 20s, std::move(container.second)));
  ASSERT_TRUE(reading);
  EXPECT_TRUE(*reading) << failure_name(reading->error());
  // Its wake-up came while the reader paused; no further request is needed to serve it.
  EXPECT_EQ(run_on(runtime, await_reader_answer(state->clock, 1s, std::move(reachable.second))), WaitResult<bool>(true));
}

TEST_F(ReaderThread, ALateAnswerNeverReachesTheNextRequest) {
  json fixture = bridge_fixture();
  // Six calls of a second each: the first reading takes longer than its asker waits.
  fixture["delays"] = json::array({{{"call", "*"}, {"ms", 1000}, {"count", 6}}});
  use_fixture(fixture);
  fs::path library = install_library("jre-17");
  ensure_reader(*state, std::nullopt);
  ASSERT_TRUE(running_thread());

  auto first = run_on(runtime, ask_container(state, 150ms, true));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, ContainerAnswer(std::unexpected(ContainerFailure::no_answer)));

  // The window shows another order from now on; the first reading is still going.
  json tree = bridge_fixture()["windows"][0]["tree"];
  tree[0]["children"][1]["name"] = "Auftrag: 4712";
  ASSERT_TRUE(standin(library)->apply({{"window", 1001}, {"tree", tree}}));

  auto second = run_on(runtime, ask_container(state, 150ms, true));
  ASSERT_TRUE(second && *second) << (second ? failure_name(second->error()) : "no reader");
  EXPECT_EQ((*second)->shown_auftrag, "4712");
  expect_clean_stop(library);
}

TEST_F(ReaderThread, StoppingWaitsForABusyThreadOnlyUpToItsBound) {
  LogCapture log;
  json fixture = bridge_fixture();
  fixture["delays"] = json::array({{{"call", "isJavaWindow"}, {"ms", 8000}, {"count", 1}}});
  use_fixture(fixture);
  fs::path library = install_library("jre-17");
  ensure_reader(*state, std::nullopt);
  ASSERT_TRUE(running_thread());
  auto bridge = standin(library);
  ASSERT_TRUE(bridge);

  auto reply = request_auftrag_snapshot(*state);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(eventually([&] { return bridge->calls(bridge_standin::Call::is_java_window) > 0; }));
  auto start = std::chrono::steady_clock::now();
  forget_reader(*state);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, state->clock->real(READER_STOP_LIMIT));
  EXPECT_LT(waited, state->clock->real(8s));
  EXPECT_NE(log.text().find("[WARN] window Auftrag: the reader did not end in time"), std::string::npos);
  EXPECT_FALSE(state->reader.lock()->has_value());

  // The call returns, the thread sees the quit and ends on its own.
  EXPECT_TRUE(eventually([] { return reader_threads() == 0; }));
}

}  // namespace
}  // namespace brelvano
