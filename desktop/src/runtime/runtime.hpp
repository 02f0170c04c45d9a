// The asynchronous runtime: one io_context run by one worker per processor for the
// program's tasks (C++20 coroutines), and a pool of threads for blocking steps that
// a task awaits.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/clock.hpp"

namespace brelvano {

template <class T = void>
using Task = asio::awaitable<T>;

// Enough threads that several slow requests (up to 120 s each) never starve the
// other loops of a thread for their blocking steps.
inline constexpr unsigned BLOCKING_THREADS = 32;

class Runtime {
 public:
  explicit Runtime(unsigned workers = std::max(1u, std::thread::hardware_concurrency()),
                   unsigned blocking_threads = BLOCKING_THREADS);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task that runs on its own; an exception that ends it is logged with
  // the task's name.
  void spawn(std::string_view name, Task<> task);

  // Stops the workers and joins them; pending tasks are dropped.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

// Runs a blocking function on the pool and resumes the awaiting task with its result
// (or its exception) on the task's own executor.
// Name a capturing lambda before the co_await and pass it moved: g++ 12 miscompiles
// a capturing lambda written inside a co_await expression (its captures are
// destroyed twice).
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto initiation = [&pool, &f](auto handler) {
          asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            try {
              f();
            } catch (...) {
              error = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          });
        };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(initiation,
                                                                                          asio::use_awaitable);
  } else {
    auto initiation = [&pool, &f](auto handler) {
          asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            std::optional<R> value;
            try {
              value.emplace(f());
            } catch (...) {
              error = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
              std::move(handler)(error, std::move(value));
            });
          });
        };
    auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                void(std::exception_ptr, std::optional<R>)>(initiation,
                                                                                            asio::use_awaitable);
    co_return std::move(*result);
  }
}

// Waits a real duration on the task's executor.
Task<> sleep_for(Clock::Duration real);

// Waits a program duration on the given clock.
inline Task<> sleep(const Clock& clock, Clock::Duration program) { return sleep_for(clock.real(program)); }

}  // namespace brelvano
