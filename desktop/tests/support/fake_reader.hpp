// A stand-in for the order-window reader thread: it takes its requests as the real
// one does (woken by a thread message, the waiting requests as one batch, order
// numbers first, requests nobody waits for any more skipped, an order-number request
// older than 0.6 s answered NoAnswer) and answers what the test sets (order numbers,
// reachability, documents readings, points of rows to open).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "window_auftrag/reader_state.hpp"

namespace brelvano::testing {

class FakeReader {
 public:
  // Starts the thread and puts its handle into the state's slot.
  explicit FakeReader(std::shared_ptr<WindowReaderState> state);
  // Takes the handle out of the slot (which tells the thread to quit) and joins it.
  ~FakeReader();

  void answer_auftrag(AuftragAnswer answer);
  void answer_reachable(bool reachable);
  void answer_documents(DocumentsAnswer answer);
  // The answer for every row asked for (at first a point of the tests' usual
  // reading: 50,420 in the window 0,0 1000x700 with its table at 10,276 900x240).
  void answer_open_document(RowAnswer answer);
  // An answer made afresh for each row asked for, on the reader's thread (which holds
  // the reader's lock: it must not call the reader).
  void answer_open_document(std::function<RowAnswer(const DocumentRow&)> answer);
  // Each row asked for, in order.
  struct OpenAsked {
    std::string auftrag;
    DocumentRow row;
    std::int64_t frame = 0;
    bool operator==(const OpenAsked&) const = default;
  };
  std::vector<OpenAsked> open_requests() const;
  // Keeps the requests unanswered, as a reader stuck in a reading.
  void stay_silent(bool silent);
  // Waits this long (real time) after a wake-up before it takes the waiting requests.
  void delay(std::chrono::milliseconds real);

  std::size_t batches() const { return batches_.load(); }
  std::size_t auftrag_requests() const { return auftrag_requests_.load(); }
  std::size_t documents_requests() const { return documents_requests_.load(); }
  std::size_t answered() const { return answered_.load(); }
  // For each order-number request held while silent: whether its asker still waits.
  std::vector<bool> held_askers_waiting();

 private:
  void run(std::uint32_t* thread_id, std::promise<void>* started);
  void serve(std::vector<ReaderRequest> batch);

  std::shared_ptr<WindowReaderState> state_;
  std::shared_ptr<Channel<ReaderRequest>> requests_ = std::make_shared<Channel<ReaderRequest>>();
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  mutable std::mutex mutex_;
  AuftragAnswer auftrag_ = std::string("4711");
  bool reachable_ = true;
  DocumentsAnswer documents_ = std::unexpected(DocumentsFailure::no_window);
  std::function<RowAnswer(const DocumentRow&)> open_answer_ = [](const DocumentRow&) {
    return RowAnswer(RowPoint{{50, 420}, {0, 0, 1000, 700}, {10, 276, 900, 240}});
  };
  std::vector<OpenAsked> open_requests_;
  bool silent_ = false;
  std::vector<ReaderRequest> held_;
  std::chrono::milliseconds delay_{0};
  std::atomic<std::size_t> batches_{0};
  std::atomic<std::size_t> auftrag_requests_{0};
  std::atomic<std::size_t> documents_requests_{0};
  std::atomic<std::size_t> answered_{0};
  std::thread thread_;
};

}  // namespace brelvano::testing
