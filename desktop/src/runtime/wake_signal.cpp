/*
 * raise wakes the oldest waiter that accepts or, when none does, sets the single pending flag. A
 * wait takes that flag at once or queues its waiter. However many raises come while nobody waits,
 * they leave just that one pending wake-up.
 */
#include "runtime/wake_signal.hpp"

namespace brelvano {

void WakeSignal::raise() {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    bool woken = true;
    // Only one waiter is woken per raise; the others stay queued for later raises.
    if (waiter->complete(woken)) return;
  }
  pending_ = true;
}

Task<bool> WakeSignal::wait_until_raised(std::optional<Clock::Duration> timeout) {
  auto enlist = [this](const std::shared_ptr<Waiter<bool>>& waiter) {
        std::lock_guard lock(mutex_);
        std::erase_if(waiters_, [](const auto& w) { return w->done(); });
        bool woken = true;
        if (pending_ && waiter->complete(woken)) {
          pending_ = false;
        } else if (!pending_) {
          waiters_.push_back(waiter);
        }
      };
  auto result = co_await wait_on<bool>(std::move(enlist), timeout);
  // Any end other than a value, here a passed timeout, reads as false.
  co_return result.has_value();
}

Task<bool> WakeSignal::wait_for(Clock::Duration real_timeout) { return wait_until_raised(real_timeout); }

Task<> WakeSignal::wait() { co_await wait_until_raised(std::nullopt); }

bool WakeSignal::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

}  // namespace brelvano
