#include "window_auftrag/reader.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "support/log.hpp"
#include "support/text.hpp"
#include "window_auftrag/bridge_api.hpp"
#include "window_auftrag/bridge_library.hpp"
#include "window_auftrag/reader_answers.hpp"
#include "window_auftrag/reader_state.hpp"
#include "window_auftrag/thread_messages.hpp"

namespace brelvano {

namespace {

namespace fs = std::filesystem;

constexpr const char* READER_THREAD_NAME = "window auftrag";

spdlog::logger& reader_jab() { return log::to("window_auftrag::jab"); }

// The new thread's report to its starter: its message-queue id, or none when the
// library was not usable. A starter that stopped waiting refuses a late report, and
// the late thread then ends before it registers with the bridge: a second thread on
// the library would break the rule that only one thread calls into it.
class StartReport {
 public:
  // The thread's side; false when nobody waits any more.
  bool send(std::optional<std::uint32_t> thread_id) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    report_ = thread_id;
    arrived_.notify_one();
    return true;
  }

  // The starter's side: the report, or none when nothing came within `real_limit`.
  std::optional<std::optional<std::uint32_t>> wait(Clock::Duration real_limit) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, real_limit, [this] { return report_.has_value(); })) abandoned_ = true;
    return report_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<std::optional<std::uint32_t>> report_;
  bool abandoned_ = false;
};

// What a new reader thread is given.
struct ReaderStart {
  std::shared_ptr<Channel<ReaderRequest>> requests;
  std::shared_ptr<StartReport> report;
  std::shared_ptr<std::atomic<bool>> running;
  fs::path library;
  std::shared_ptr<const Clock> clock;
  std::function<std::shared_ptr<WindowSystem>()> window_system;
};

// The thread's messages: a quit ends the loop, a wake-up says requests wait. Both
// are noted also while the reader pauses between two reads, so neither is lost.
struct MessageLoop {
  MessageQueue& queue;
  const Clock& clock;
  bool quit = false;
  bool woken = false;

  void take(std::uint32_t message) {
    if (message == QUIT_MESSAGE) quit = true;
    if (message == READER_WAKE_MESSAGE) woken = true;
  }

  // Waits for a program duration, taking messages all the while; a quit ends the
  // wait at once.
  void pump_messages_for(Clock::Duration pause) {
    auto deadline = std::chrono::steady_clock::now() + clock.real(pause);
    while (!quit && std::chrono::steady_clock::now() < deadline)
      if (auto message = queue.wait(deadline)) take(*message);
  }
};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Answers one request on its own reply channel; one whose asker has gone is dropped
// unanswered, and an answer whose asker left meanwhile is dropped with the channel.
void serve(ReaderContext& reader, ReaderRequest& request) {
  auto answer = [](auto& reply, auto make) {
    if (reply.receiver_alive()) reply.send(make());
  };
  std::visit(Overloaded{
                 [&](AuftragNow& r) { answer(r.reply, [&] { return answer_auftrag_now(reader, r.asked_at); }); },
                 [&](WindowReachable& r) { answer(r.reply, [&] { return answer_window_reachable(reader); }); },
                 [&](ReadContainer& r) {
                   answer(r.reply, [&] { return answer_read_container(reader, r.pause, r.foreground_only); });
                 },
                 [&](ReadDocuments& r) {
                   answer(r.reply, [&] { return answer_read_documents(reader, r.pause, r.foreground_only); });
                 },
                 [&](OpenDocument& r) {
                   answer(r.reply, [&] { return answer_open_document(reader, r.auftrag, r.row, r.frame); });
                 },
             },
             request);
}

// Everything that waits, order numbers first (they go stale after 600 ms), each
// group in the order it came.
std::vector<ReaderRequest> take_batch(Channel<ReaderRequest>& requests) {
  std::vector<ReaderRequest> batch;
  batch.reserve(4);
  while (auto request = requests.try_receive()) batch.push_back(std::move(*request));
  std::stable_partition(batch.begin(), batch.end(),
                        [](const ReaderRequest& r) { return std::holds_alternative<AuftragNow>(r); });
  return batch;
}

void serve_requests(const ReaderStart& start, const BridgeEntryPoints& calls, MessageQueue& queue) {
  MessageLoop loop{queue, *start.clock};
  // Dropped before the loop: the windows give their objects back through the client.
  ReaderContext reader(
      calls, start.window_system(), [clock = start.clock] { return clock->steady_now(); },
      [&loop](Clock::Duration pause) { loop.pump_messages_for(pause); });
  calls.Windows_run();
  reader_jab().info("window Auftrag: bridge client started");
  while (!loop.quit) {
    if (!loop.woken) {
      if (auto message = queue.wait(std::nullopt)) loop.take(*message);
      continue;
    }
    loop.woken = false;
    for (auto& request : take_batch(*start.requests)) serve(reader, request);
  }
  // Releases still put off stay unreleased: myJACK did not answer when they were due.
}

// The body of the thread "window auftrag".
void run_reader(const ReaderStart& start) {
  // Never unloaded: the bridge keeps threads and callbacks of its own inside it.
  if (auto calls = load_bridge_library(start.library)) {
    MessageQueue queue;  // exists before anyone learns its id
    if (start.report->send(queue.id())) serve_requests(start, *calls, queue);
  } else {
    reader_jab().warn("window Auftrag: the bridge library did not load");
    start.report->send(std::nullopt);
  }
  // Requests still queued go with the channel: their askers see the reader gone.
  start.requests->close();
  while (start.requests->try_receive()) {
  }
  start.running->store(false);
}

// Starts the thread and waits for its report: the handle of a reader that runs, or
// none.
std::optional<ReaderHandle> start_reader(WindowReaderState& state, const fs::path& library) {
  auto requests = std::make_shared<Channel<ReaderRequest>>();
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto report = std::make_shared<StartReport>();
  std::promise<void> ended;
  std::future<void> thread_ended = ended.get_future();
  ReaderStart start{requests, report, running, library, state.clock, state.window_system};
  std::thread thread;
  try {
    thread = std::thread([start = std::move(start), ended = std::move(ended)]() mutable {
      pthread_setname_np(pthread_self(), READER_THREAD_NAME);
      run_reader(start);
      start = {};  // the thread's share of everything goes before it counts as ended
      ended.set_value();
    });
  } catch (const std::system_error& error) {
    reader_jab().warn("window Auftrag: no thread ({})", error.code().message());
    return std::nullopt;
  }
  auto thread_id = report->wait(state.clock->real(READER_START_LIMIT));
  if (!thread_id) {
    // It ends on its own when it comes to its report.
    thread.detach();
    return std::nullopt;
  }
  if (!*thread_id) {
    thread.join();  // it is ending already
    return std::nullopt;
  }
  return ReaderHandle(std::move(requests), std::move(running), **thread_id, std::move(thread),
                      std::move(thread_ended), state.clock->real(READER_STOP_LIMIT));
}

}  // namespace

void ensure_reader(WindowReaderState& reader, const std::optional<std::string>& install_path) {
  std::optional<ReaderHandle> replaced;  // stopped once the locks are released
  {
    auto slot = reader.reader.lock();
    if (*slot && (*slot)->running()) return;
    std::optional<fs::path> install;
    if (install_path) install = fs::path(*install_path);
    auto library = find_bridge_library(install);
    if (!library) return;
    auto last = reader.library.lock();
    if (*slot && *last && same_path_text(**last, *library)) return;
    *last = *library;
    auto started = start_reader(reader, *library);
    replaced.swap(*slot);
    *slot = std::move(started);
  }
}

void forget_reader(WindowReaderState& reader) {
  std::optional<ReaderHandle> stopped;
  {
    auto slot = reader.reader.lock();
    stopped.swap(*slot);
    if (stopped) stopped->quit();
    reader.library.lock()->reset();
  }
  stopped.reset();
  reader.recent_exports.lock()->clear();
}

}  // namespace brelvano
