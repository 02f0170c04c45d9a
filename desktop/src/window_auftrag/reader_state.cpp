/*
 * Implements the handle that owns a started reader. Moving a handle hands over its channel, flag,
 * thread id and thread. Destroying or overwriting a handle stops the reader: it posts a quit
 * message once, releases the handle's shares of the channel and flag, then waits a bounded time
 * before joining or detaching the thread. Also builds the shared reader state around a clock.
 */
#include "window_auftrag/reader_state.hpp"

#include <chrono>

#include "support/log.hpp"
#include "window_auftrag/thread_messages.hpp"

namespace brelvano {

// Without a thread or future, stop() only posts quit and releases the pointers, because thread_ is
// not joinable.
ReaderHandle::ReaderHandle(std::shared_ptr<Channel<ReaderRequest>> requests, std::shared_ptr<std::atomic<bool>> running,
                           std::uint32_t thread_id)
    : requests_(std::move(requests)), running_(std::move(running)), thread_id_(thread_id) {}

ReaderHandle::ReaderHandle(std::shared_ptr<Channel<ReaderRequest>> requests, std::shared_ptr<std::atomic<bool>> running,
                           std::uint32_t thread_id, std::thread thread, std::future<void> ended,
                           Clock::Duration stop_wait)
    : requests_(std::move(requests)),
      running_(std::move(running)),
      thread_id_(thread_id),
      thread_(std::move(thread)),
      ended_(std::move(ended)),
      stop_wait_(stop_wait) {}

// The source's thread id is zeroed so its destructor posts no second quit, and its moved-out
// thread is not joinable, so it neither joins nor detaches.
ReaderHandle::ReaderHandle(ReaderHandle&& other) noexcept
    : requests_(std::move(other.requests_)),
      running_(std::move(other.running_)),
      thread_id_(std::exchange(other.thread_id_, 0)),
      thread_(std::move(other.thread_)),
      ended_(std::move(other.ended_)),
      stop_wait_(other.stop_wait_) {}

ReaderHandle& ReaderHandle::operator=(ReaderHandle&& other) noexcept {
  if (this != &other) {
    // The current reader is stopped first, because assigning to a std::thread that is still
    // joinable calls std::terminate.
    stop();
    requests_ = std::move(other.requests_);
    running_ = std::move(other.running_);
    thread_id_ = std::exchange(other.thread_id_, 0);
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
    stop_wait_ = other.stop_wait_;
  }
  return *this;
}

ReaderHandle::~ReaderHandle() { stop(); }

void ReaderHandle::quit() {
  // A reader that has ended already has no queue left to post to.
  if (thread_id_ != 0) post_thread_message(std::exchange(thread_id_, 0), QUIT_MESSAGE);
}

void ReaderHandle::stop() {
  quit();
  // After this, running() is false and requests() is empty for this handle, so send_reader_request
  // refuses it.
  requests_.reset();
  running_.reset();
  if (!thread_.joinable()) return;
  // A ready future means the thread has finished its work, so the join after it does not block for
  // long.
  if (ended_.wait_for(stop_wait_) == std::future_status::ready) {
    thread_.join();
    return;
  }
  log::to("window_auftrag::jab")
      .warn("window Auftrag: the reader did not end in time, left to end on its own after {} ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(stop_wait_).count());
  // After detaching, thread_ is no longer joinable, so any later stop() returns before waiting.
  thread_.detach();
}

std::shared_ptr<WindowReaderState> new_window_reader_state(std::shared_ptr<const Clock> clock) {
  return std::make_shared<WindowReaderState>(std::move(clock));
}

}  // namespace brelvano
