/*
 * Runs the fake reader on a thread with its own message queue. The constructor waits until the
 * thread reports its queue id, then publishes a ReaderHandle built from the shared request
 * channel, the running flag and that id. Each wake-up message makes the thread take every waiting
 * request at once and answer them with what the test set, under the same mutex the setters take.
 * When the loop ends, the thread marks the reader stopped, closes the channel, and drops whatever
 * is still queued or held.
 */
#include "fake_reader.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <variant>

#include "window_auftrag/thread_messages.hpp"

namespace brelvano::testing {
namespace {

// An order-number request whose asked_at lies further than this behind the state's clock is
// answered no_answer.
constexpr auto STALE_AUFTRAG_REQUEST = std::chrono::milliseconds(600);

}  // namespace

FakeReader::FakeReader(std::shared_ptr<WindowReaderState> state) : state_(std::move(state)) {
  std::uint32_t thread_id = 0;
  std::promise<void> started;
  auto ready = started.get_future();
  // thread_id and started are locals of the constructor. run writes the id and fulfils the promise
  // before anything else and never touches them again, and ready.get() keeps them alive until
  // then.
  thread_ = std::thread([this, &thread_id, &started] { run(&thread_id, &started); });
  ready.get();
  *state_->reader.lock() = ReaderHandle(requests_, running_, thread_id);
}

FakeReader::~FakeReader() {
  state_->reader.lock()->reset();
  thread_.join();
}

void FakeReader::answer_auftrag(AuftragAnswer answer) {
  std::lock_guard lock(mutex_);
  auftrag_ = std::move(answer);
}

void FakeReader::answer_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

void FakeReader::stay_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void FakeReader::delay(std::chrono::milliseconds real) {
  std::lock_guard lock(mutex_);
  delay_ = real;
}

std::vector<bool> FakeReader::held_askers_waiting() {
  std::lock_guard lock(mutex_);
  std::vector<bool> waiting;
  for (const auto& request : held_)
    if (const auto* ask = std::get_if<AuftragNow>(&request)) waiting.push_back(ask->reply.receiver_alive());
  return waiting;
}

void FakeReader::run(std::uint32_t* thread_id, std::promise<void>* started) {
  MessageQueue queue;
  *thread_id = queue.id();
  started->set_value();
  for (;;) {
    auto message = queue.wait(std::nullopt);
    if (message == QUIT_MESSAGE) break;
    // Messages other than QUIT and the wake message are ignored.
    if (message != READER_WAKE_MESSAGE) continue;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      delay = delay_;
    }
    // The delay is copied out under the lock and slept without it, so the setters are not blocked
    // meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::vector<ReaderRequest> batch;
    while (auto request = requests_->try_receive()) batch.push_back(std::move(*request));
    serve(std::move(batch));
  }
  // Requests still queued are dropped with the channel: their askers see it closed.
  running_->store(false);
  requests_->close();
  while (requests_->try_receive()) {
  }
  std::lock_guard lock(mutex_);
  // Cleared under the lock, so held_askers_waiting reports an empty list from here on.
  held_.clear();
}

void FakeReader::answer_documents(DocumentsAnswer answer) {
  std::lock_guard lock(mutex_);
  documents_ = std::move(answer);
}

void FakeReader::answer_open_document(RowAnswer answer) {
  answer_open_document([answer](const DocumentRow&) { return answer; });
}

void FakeReader::answer_open_document(std::function<RowAnswer(const DocumentRow&)> answer) {
  std::lock_guard lock(mutex_);
  open_answer_ = std::move(answer);
}

std::vector<FakeReader::OpenAsked> FakeReader::open_requests() const {
  std::lock_guard lock(mutex_);
  return open_requests_;
}

void FakeReader::serve(std::vector<ReaderRequest> batch) {
  // A wake with nothing queued leaves batches() unchanged.
  if (batch.empty()) return;
  batches_.fetch_add(1);
  // Moves order-number requests to the front while keeping the arrival order within each group.
  std::stable_partition(batch.begin(), batch.end(),
                        [](const ReaderRequest& r) { return std::holds_alternative<AuftragNow>(r); });
  std::lock_guard lock(mutex_);
  // Silent: the whole batch, already partitioned, is kept in held_ and none of it is answered.
  if (silent_) {
    std::move(batch.begin(), batch.end(), std::back_inserter(held_));
    return;
  }
  for (auto& request : batch) {
    if (auto* ask = std::get_if<AuftragNow>(&request)) {
      auftrag_requests_.fetch_add(1);
      // Counted in auftrag_requests even when skipped because nobody waits for the answer any
      // more.
      if (!ask->reply.receiver_alive()) continue;
      // Example: a request asked at t and served at t+700 ms is over the 600 ms limit, so it gets
      // no_answer whatever number the test set.
      bool stale = state_->clock->steady_now() - ask->asked_at > STALE_AUFTRAG_REQUEST;
      // answered() counts only sends that reach a receiver.
      if (ask->reply.send(stale ? AuftragAnswer(std::unexpected(AuftragFailure::no_answer)) : auftrag_))
        answered_.fetch_add(1);
    } else if (auto* reachable = std::get_if<WindowReachable>(&request)) {
      if (reachable->reply.send(reachable_)) answered_.fetch_add(1);
    } else if (auto* documents = std::get_if<ReadDocuments>(&request)) {
      documents_requests_.fetch_add(1);
      if (documents->reply.send(documents_)) answered_.fetch_add(1);
    } else if (auto* open = std::get_if<OpenDocument>(&request)) {
      open_requests_.push_back({open->auftrag, open->row, open->frame});
      // open_answer_ runs while mutex_ is held.
      if (open->reply.send(open_answer_(open->row))) answered_.fetch_add(1);
    }
  }
}

}  // namespace brelvano::testing
