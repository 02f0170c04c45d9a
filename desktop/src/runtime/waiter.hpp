// One pending wait of a task on a primitive of this folder. The primitive completes
// it with a value, or fails it (closed); its deadline may expire it first. Whichever
// comes first wins, so a value is never handed to a wait that already gave up: the
// primitive sees the refusal and keeps the value for the next wait.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "runtime/runtime.hpp"

namespace brelvano {

enum class WaitEnd { timed_out, closed };

template <class T>
using WaitResult = std::expected<T, WaitEnd>;

template <class T>
class Waiter : public std::enable_shared_from_this<Waiter<T>> {
 public:
  using Handler = std::function<void(WaitResult<T>)>;
  explicit Waiter(Handler handler) : handler_(std::move(handler)) {}

  // Hands the value over; false (and the value untouched) when the wait has ended.
  bool complete(T& value) {
    Handler handler = finish();
    if (!handler) return false;
    handler(WaitResult<T>(std::move(value)));
    return true;
  }

  bool fail(WaitEnd end) {
    Handler handler = finish();
    if (!handler) return false;
    handler(std::unexpected(end));
    return true;
  }

  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // Starts the deadline; the timer lives with the waiter and is stopped when the
  // wait ends, both under the waiter's lock so they never run at the same time.
  void arm(const asio::any_io_executor& executor, Clock::Duration timeout) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    timer_.emplace(executor, timeout);
    timer_->async_wait([weak = this->weak_from_this()](const std::error_code& ec) {
      if (ec) return;
      if (auto waiter = weak.lock()) waiter->fail(WaitEnd::timed_out);
    });
  }

 private:
  Handler finish() {
    std::lock_guard lock(mutex_);
    if (done_) return {};
    done_ = true;
    if (timer_) timer_->cancel();
    return std::move(handler_);
  }

  mutable std::mutex mutex_;
  bool done_ = false;
  Handler handler_;
  std::optional<asio::steady_timer> timer_;
};

// Suspends the task until the waiter ends. `enlist` runs once, at once, and either
// completes the waiter or keeps it for later; a primitive takes a value or permit
// out of its store only when `complete` accepted it.
//
// Once the waiter may be completed, the task can resume on another worker and free
// this initiation, so everything it uses afterwards is first moved onto the stack.
template <class T, class Enlist>
Task<WaitResult<T>> wait_on(Enlist enlist, std::optional<Clock::Duration> timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto initiation = [enlist = std::move(enlist), timeout, executor](auto handler) mutable {
        auto run_enlist = std::move(enlist);
        auto deadline = timeout;
        auto deadline_executor = executor;
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto waiter = std::make_shared<Waiter<T>>([shared](WaitResult<T> result) {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, [shared, result = std::move(result)]() mutable { std::move(*shared)(std::move(result)); });
        });
        run_enlist(waiter);
        if (deadline) waiter->arm(deadline_executor, *deadline);
      };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(WaitResult<T>)>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace brelvano
