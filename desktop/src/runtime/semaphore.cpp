/*
 * Hands out permits to tasks in arrival order. acquire takes a free permit at once only when
 * nobody is queued, else queues its waiter. release passes the permit straight to the oldest
 * waiter that accepts it, and only returns it to the count when none does. Waiters whose wait
 * already ended are pruned under the lock before the queue is checked.
 */
#include "runtime/semaphore.hpp"

#include <algorithm>

namespace brelvano {

Task<Semaphore::Permit> Semaphore::acquire() {
  auto enlist = [this](const std::shared_ptr<Waiter<bool>>& waiter) {
        std::lock_guard lock(mutex_);
        // Pruned first, so a waiter that already ended cannot keep a free permit from a new
        // request.
        std::erase_if(waiters_, [](const auto& w) { return w->done(); });
        bool granted = true;
        // A new request never jumps ahead of queued waiters, even with a permit free.
        if (available_ > 0 && waiters_.empty()) {
          if (waiter->complete(granted)) --available_;
        } else {
          waiters_.push_back(waiter);
        }
      };
  co_await wait_on<bool>(std::move(enlist), std::nullopt);
  co_return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  std::erase_if(waiters_, [](const auto& w) { return w->done(); });
  if (available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return Permit(this);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(waiters_.begin(), waiters_.end(), [](const auto& w) { return !w->done(); }));
}

void Semaphore::release() {
  std::lock_guard lock(mutex_);
  // Waiters that ended refuse the permit and are skipped; with a dead front and a live second, the
  // second gets it and available_ stays unchanged.
  while (!waiters_.empty()) {
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    bool granted = true;
    if (waiter->complete(granted)) return;  // handed straight to the next in line
  }
  ++available_;
}

}  // namespace brelvano
