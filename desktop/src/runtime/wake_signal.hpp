// A wake-up signal between loops: raising it wakes the waiting loop; raised while
// nobody waits, it keeps one pending wake-up that the next wait takes at once
// (several raises count as one). Any thread may raise it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "runtime/waiter.hpp"

namespace brelvano {

class WakeSignal {
 public:
  void raise();
  // Waits until raised (true) or until the real timeout passed (false).
  Task<bool> wait_for(Clock::Duration real_timeout);
  Task<> wait();
  // Whether a wake-up is pending (tests).
  bool pending() const;

 private:
  Task<bool> wait_until_raised(std::optional<Clock::Duration> timeout);

  mutable std::mutex mutex_;
  bool pending_ = false;
  std::deque<std::shared_ptr<Waiter<bool>>> waiters_;
};

}  // namespace brelvano
