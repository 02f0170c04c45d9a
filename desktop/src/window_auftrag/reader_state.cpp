#include "window_auftrag/reader_state.hpp"

#include "window_auftrag/thread_messages.hpp"

namespace brelvano {

ReaderHandle::ReaderHandle(std::shared_ptr<Channel<ReaderRequest>> requests, std::shared_ptr<std::atomic<bool>> running,
                           std::uint32_t thread_id)
    : requests_(std::move(requests)), running_(std::move(running)), thread_id_(thread_id) {}

ReaderHandle::ReaderHandle(ReaderHandle&& other) noexcept
    : requests_(std::move(other.requests_)),
      running_(std::move(other.running_)),
      thread_id_(std::exchange(other.thread_id_, 0)) {}

ReaderHandle& ReaderHandle::operator=(ReaderHandle&& other) noexcept {
  if (this != &other) {
    stop();
    requests_ = std::move(other.requests_);
    running_ = std::move(other.running_);
    thread_id_ = std::exchange(other.thread_id_, 0);
  }
  return *this;
}

ReaderHandle::~ReaderHandle() { stop(); }

void ReaderHandle::stop() {
  // A reader that has ended already has no queue left to post to.
  if (thread_id_ != 0) post_thread_message(std::exchange(thread_id_, 0), QUIT_MESSAGE);
  requests_.reset();
  running_.reset();
}

std::shared_ptr<WindowReaderState> new_window_reader_state(std::shared_ptr<const Clock> clock) {
  return std::make_shared<WindowReaderState>(std::move(clock));
}

}  // namespace brelvano
