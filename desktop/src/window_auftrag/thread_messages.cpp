/*
 * Gives each of our own threads a numbered inbox. A MessageQueue makes a shared box and records a
 * weak pointer to it under a fresh id in one process-wide registry; post_thread_message looks the
 * id up, takes the box, appends the number and wakes one waiter. The registry's mutex guards only
 * the map and each box has its own mutex, so the two locks are never held together.
 */
#include "window_auftrag/thread_messages.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace brelvano {

namespace detail {
struct MessageBox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::uint32_t> messages;
};
}  // namespace detail

namespace {

// The queues by id. Entries live exactly as long as their queue.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::weak_ptr<detail::MessageBox>> boxes;
  // Starts at 1 and only counts up, so ids are not handed out twice until the 32-bit counter
  // wraps.
  std::atomic<std::uint32_t> next_id{1};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

MessageQueue::MessageQueue() : box_(std::make_shared<detail::MessageBox>()) {
  auto& r = registry();
  id_ = r.next_id.fetch_add(1);
  std::lock_guard lock(r.mutex);
  r.boxes.emplace(id_, box_);
}

MessageQueue::~MessageQueue() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.boxes.erase(id_);
}

std::optional<std::uint32_t> MessageQueue::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(box_->mutex);
  auto ready = [this] { return !box_->messages.empty(); };
  if (deadline) {
    if (!box_->arrived.wait_until(lock, *deadline, ready)) return std::nullopt;
  } else {
    box_->arrived.wait(lock, ready);
  }
  std::uint32_t message = box_->messages.front();
  box_->messages.pop_front();
  return message;
}

bool post_thread_message(std::uint32_t thread_id, std::uint32_t message) {
  std::shared_ptr<detail::MessageBox> box;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.boxes.find(thread_id);
    if (found == r.boxes.end()) return false;
    // The weak pointer gives null once the queue's box is gone even if the id is still listed, and
    // then posting fails.
    box = found->second.lock();
  }
  if (!box) return false;
  {
    std::lock_guard lock(box->mutex);
    box->messages.push_back(message);
  }
  box->arrived.notify_one();
  return true;
}

}  // namespace brelvano
