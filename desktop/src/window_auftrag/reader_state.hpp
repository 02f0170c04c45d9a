// The order-window reader's shared state and the requests other threads send it.
// Only the reader thread talks to the booking program's window: the others put a
// request on its channel, wake it with a thread message and await the answer on the
// request's own one-shot channel. Core keeps one state; the probe makes its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "support/guarded.hpp"
#include "window_auftrag/readings.hpp"
#include "window_auftrag/window_system.hpp"

namespace brelvano {

// The order number shown.
struct AuftragNow {
  OneshotSender<AuftragAnswer> reply;
  Clock::Instant asked_at;  // on the state's clock; the reader gives up on old requests
};

// Whether a myJACK window can be reached.
struct WindowReachable {
  OneshotSender<bool> reply;
};

struct ReadContainer {
  Clock::Duration pause;  // between the reader's two reads
  OneshotSender<ContainerAnswer> reply;
  bool foreground_only = false;
};

struct ReadDocuments {
  Clock::Duration pause;
  OneshotSender<DocumentsAnswer> reply;
  bool foreground_only = false;
};

// Where the row of a document lies, to open it; only the window read (its frame)
// answers, so that a click never goes to another window showing the same order.
struct OpenDocument {
  std::string auftrag;
  DocumentRow row;  // as the documents reading gave it
  std::int64_t frame = 0;
  OneshotSender<RowAnswer> reply;
};

using ReaderRequest = std::variant<AuftragNow, WindowReachable, ReadContainer, ReadDocuments, OpenDocument>;

// A started reader as its slot keeps it. Dropping the handle stops the reader: it
// posts the quit message and, for a reader thread it started, waits a bounded time
// for the thread to end (a bridge call may take seconds); a thread still busy then
// is left to end on its own. Holders drop it outside their locks.
class ReaderHandle {
 public:
  ReaderHandle(std::shared_ptr<Channel<ReaderRequest>> requests, std::shared_ptr<std::atomic<bool>> running,
               std::uint32_t thread_id);
  // `ended` is ready once the thread has finished its work; `stop_wait` is real time.
  ReaderHandle(std::shared_ptr<Channel<ReaderRequest>> requests, std::shared_ptr<std::atomic<bool>> running,
               std::uint32_t thread_id, std::thread thread, std::future<void> ended, Clock::Duration stop_wait);
  ReaderHandle(ReaderHandle&& other) noexcept;
  ReaderHandle& operator=(ReaderHandle&& other) noexcept;
  ~ReaderHandle();

  const std::shared_ptr<Channel<ReaderRequest>>& requests() const { return requests_; }
  bool running() const { return running_ && running_->load(); }
  std::uint32_t thread_id() const { return thread_id_; }
  // Tells the thread to quit without waiting for it (posted once).
  void quit();

 private:
  void stop();

  std::shared_ptr<Channel<ReaderRequest>> requests_;
  std::shared_ptr<std::atomic<bool>> running_;  // the thread clears it as its last step
  std::uint32_t thread_id_ = 0;
  std::thread thread_;
  std::future<void> ended_;
  Clock::Duration stop_wait_{};
};

// An export noticed fresh, with the pending answer of the order number asked for it.
struct RecentExport {
  Clock::Instant noted;
  OneshotReceiver<AuftragAnswer> reply;
};

struct WindowReaderState {
  explicit WindowReaderState(std::shared_ptr<const Clock> clock) : clock(std::move(clock)) {}

  // Request times and answer limits run on it (tests make it fast).
  const std::shared_ptr<const Clock> clock;
  Guarded<std::optional<ReaderHandle>> reader;
  Guarded<std::optional<std::filesystem::path>> library;
  Guarded<std::unordered_map<std::string, RecentExport>> recent_exports;  // by path text
  // Makes the window functions a new reader thread asks, on that thread (tests put
  // the stand-in's in before the reader starts).
  std::function<std::shared_ptr<WindowSystem>()> window_system = desktop_window_system;
};

std::shared_ptr<WindowReaderState> new_window_reader_state(std::shared_ptr<const Clock> clock);

}  // namespace brelvano
