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
class Waiter {
 public:
  using Handler = std::function<void(WaitResult<T>)>;
  explicit Waiter(Handler handler) : handler_(std::move(handler)) {}

  // Hands the value over; false (and the value untouched) when the wait has ended.
  bool complete(T& value) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      if (done_) return false;
      done_ = true;
      handler = std::move(handler_);
    }
    handler(WaitResult<T>(std::move(value)));
    return true;
  }

  bool fail(WaitEnd end) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      if (done_) return false;
      done_ = true;
      handler = std::move(handler_);
    }
    handler(std::unexpected(end));
    return true;
  }

  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  mutable std::mutex mutex_;
  bool done_ = false;
  Handler handler_;
};

// Suspends the task until the registered waiter ends. `enlist` runs once, at once,
// and either completes the waiter or keeps it for later.
template <class T, class Enlist>
Task<WaitResult<T>> wait_on(Enlist enlist, std::optional<Clock::Duration> timeout) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<asio::steady_timer> timer;
  auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(WaitResult<T>)>(
      [&](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto waiter = std::make_shared<Waiter<T>>([shared](WaitResult<T> result) {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, [shared, result = std::move(result)]() mutable { std::move(*shared)(std::move(result)); });
        });
        if (timeout) {
          timer = std::make_shared<asio::steady_timer>(executor, *timeout);
          timer->async_wait([weak = std::weak_ptr<Waiter<T>>(waiter)](const std::error_code& ec) {
            if (ec) return;
            if (auto w = weak.lock()) w->fail(WaitEnd::timed_out);
          });
        }
        enlist(waiter);
      },
      asio::use_awaitable);
  if (timer) timer->cancel();
  co_return result;
}

}  // namespace brelvano
