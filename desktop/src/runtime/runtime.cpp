/*
 * Runs the program's coroutine tasks on one io_context. The constructor starts the worker threads
 * at once. spawn queues a task and logs any exception that ends it. stop releases the work guard,
 * halts the context, then joins every worker and the blocking pool, and the destructor goes
 * through it too.
 */
#include "runtime/runtime.hpp"

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "support/log.hpp"

namespace brelvano {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : io_(static_cast<int>(workers)), work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(std::string_view name, Task<> task) {
  asio::co_spawn(io_, std::move(task), [name = std::string(name)](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& ex) {
      log::to("").error("task {} ended: {}", name, ex.what());
    } catch (...) {
      log::to("").error("task {} ended by an unknown exception", name);
    }
  });
}

void Runtime::stop() {
  // Dropping the guard before io_.stop lets run return; io_.stop then ends it even with handlers
  // still queued, so pending tasks are dropped rather than finished.
  work_.reset();
  io_.stop();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
  blocking_.join();
}

Task<> sleep_for(Clock::Duration real) {
  asio::steady_timer timer(co_await asio::this_coro::executor, real);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace brelvano
