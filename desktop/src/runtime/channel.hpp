// An unbounded channel from any number of senders (any thread) to one receiving task.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/waiter.hpp"

namespace brelvano {

template <class T>
class Channel {
 public:
  // False once the channel is closed.
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    while (!waiters_.empty()) {
      auto waiter = std::move(waiters_.front());
      waiters_.pop_front();
      if (waiter->complete(value)) return true;
    }
    items_.push_back(std::move(value));
    return true;
  }

  // Ends the channel: waiting and later receives get `closed` once it is drained.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& waiter : waiters_) waiter->fail(WaitEnd::closed);
    waiters_.clear();
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  // The next value, or timed_out after the real timeout (none: wait for ever), or
  // closed when the channel was closed and drained.
  Task<WaitResult<T>> receive_for(std::optional<Clock::Duration> real_timeout) {
    auto enlist = [this](const std::shared_ptr<Waiter<T>>& waiter) {
          std::lock_guard lock(mutex_);
          std::erase_if(waiters_, [](const auto& w) { return w->done(); });
          if (!items_.empty()) {
            if (waiter->complete(items_.front())) items_.pop_front();
          } else if (closed_) {
            waiter->fail(WaitEnd::closed);
          } else {
            waiters_.push_back(waiter);
          }
        };
    co_return co_await wait_on<T>(std::move(enlist), real_timeout);
  }

  Task<std::optional<T>> receive() {
    auto result = co_await receive_for(std::nullopt);
    if (!result) co_return std::nullopt;
    co_return std::move(*result);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::deque<T> items_;
  std::deque<std::shared_ptr<Waiter<T>>> waiters_;
};

}  // namespace brelvano
