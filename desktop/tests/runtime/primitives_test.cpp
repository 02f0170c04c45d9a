/*
 * Tests the runtime's concurrency primitives by running coroutines to the end on a small Runtime
 * through run_on, often from extra std::async threads so that raises, sends and releases race with
 * waits. WakeSignal must keep at most one pending wake and never lose one near a deadline.
 * Semaphore must serve waiters in order, bound concurrent work and give permits back on every
 * path. Oneshot and Channel are checked for delivery, timeouts, closing and per-sender order, and
 * the last tests cover the blocking pool, the scaled Clock and idle workers.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/wake_signal.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using testing::run_on;

TEST(WakeSignal, KeepsOneWakeForTheNextWait) {
  Runtime runtime(2, 1);
  WakeSignal signal;
  signal.raise();
  signal.raise();
  EXPECT_TRUE(run_on(runtime, signal.wait_for(10s)));            // the stored wake, at once
  EXPECT_FALSE(run_on(runtime, signal.wait_for(20ms)));          // several raises counted as one
}

TEST(WakeSignal, WakesAWaitingLoopAndTimesOut) {
  Runtime runtime(2, 1);
  WakeSignal signal;
  // With the default launch policy the wait may be deferred until get(); it then finds the wake
  // already stored by raise, so the result is true either way.
  auto waited = std::async([&] { return run_on(runtime, signal.wait_for(10s)); });
  std::this_thread::sleep_for(30ms);
  signal.raise();
  EXPECT_TRUE(waited.get());
  // Consuming the wake clears it, so the 30 ms wait below has nothing stored and must run out its
  // deadline.
  EXPECT_FALSE(signal.pending());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_on(runtime, signal.wait_for(30ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

// A raise racing the deadline is never lost: either that wait reports it or the
// next wait finds it stored.
TEST(WakeSignal, NoWakeIsLostAgainstTheDeadline) {
  Runtime runtime(4, 1);
  WakeSignal signal;
  // A delay of round % 7 * 100 µs against a deadline of round % 5 * 150 µs moves the raise before,
  // near and after the deadline. Round 3 raises at 300 µs against 450 µs, and round 6 raises at
  // 600 µs against 150 µs.
  for (int round = 0; round < 300; ++round) {
    auto raiser = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 100));
      signal.raise();
    });
    bool woken = run_on(runtime, signal.wait_for(std::chrono::microseconds(round % 5 * 150)));
    // Joining the raiser first makes sure the raise has happened before the follow-up wait decides
    // whether it was lost.
    raiser.get();
    if (!woken) {
      ASSERT_TRUE(run_on(runtime, signal.wait_for(1s))) << "lost in round " << round;
    }
  }
}

TEST(Semaphore, ServesWaitersInOrderAndReturnsPermitsOnEveryPath) {
  Runtime runtime(4, 1);
  Semaphore semaphore(1);
  std::vector<int> order;
  std::mutex order_mutex;
  // The only permit is held in a shared optional so that reset() below can release it after all
  // five waiters have queued.
  auto holder = std::make_shared<std::optional<Semaphore::Permit>>(semaphore.try_acquire());
  ASSERT_TRUE(*holder);
  std::vector<std::future<void>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(std::async(std::launch::async, [&, i] {
      run_on(runtime, [](Semaphore& s, std::vector<int>& o, std::mutex& m, int id) -> Task<bool> {
        auto permit = co_await s.acquire();
        std::lock_guard lock(m);
        o.push_back(id);
        co_return true;
      }(semaphore, order, order_mutex, i));
    }));
    while (semaphore.waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  // Dropping the held permit passes it to the first waiter, and each waiter's permit passes on
  // when its coroutine ends.
  holder->reset();
  for (auto& w : waiting) w.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(semaphore.available(), 1u);

  // An exception inside the guarded work still gives the permit back.
  EXPECT_THROW(run_on(runtime, [](Semaphore& s) -> Task<bool> {
                 // The permit is a local of the coroutine, so the throw destroys it during
                 // unwinding and the count goes back to one.
                 auto permit = co_await s.acquire();
                 throw std::runtime_error("failed");
               }(semaphore)),
               std::runtime_error);
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, BoundsConcurrentWorkFromManyThreads) {
  Runtime runtime(4, 1);
  Semaphore semaphore(2);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 40; ++i)
    jobs.push_back(std::async(std::launch::async, [&] {
      // Forty threads contend for two permits, and each holds its permit across a 1 ms sleep so
      // that any overlap beyond two would be seen.
      run_on(runtime, [](Semaphore& s, std::atomic<int>& in, std::atomic<int>& m) -> Task<bool> {
        auto permit = co_await s.acquire();
        int now = ++in;
        int seen = m.load();
        // Raises most to now. A failed exchange reloads seen, and the loop stops once another
        // thread has stored an equal or larger value.
        while (now > seen && !m.compare_exchange_weak(seen, now)) {
        }
        co_await sleep_for(1ms);
        --in;
        co_return true;
      }(semaphore, inside, most));
    }));
  for (auto& j : jobs) j.get();
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(Oneshot, AnswerTimeoutAndClosedSender) {
  Runtime runtime(2, 1);
  {
    auto [sender, receiver] = make_oneshot<int>();
    // The sender is moved into the thread, which answers from outside the runtime while the
    // receiver waits.
    std::thread answer([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send(7)); });
    auto got = run_on(runtime, receiver.receive_for(1s));
    answer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7);
  }
  {
    auto [sender, receiver] = make_oneshot<int>();
    // The sender is still alive but silent, so the wait ends timed_out and not closed.
    auto got = run_on(runtime, receiver.receive_for(20ms));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), WaitEnd::timed_out);
    // The late answer lands in this request's channel only.
    auto [next_sender, next_receiver] = make_oneshot<int>();
    // The late send goes to the timed-out channel only; the fresh pair still receives its own
    // value 2.
    sender.send(1);
    next_sender.send(2);
    EXPECT_EQ(*run_on(runtime, next_receiver.receive_for(1s)), 2);
  }
  {
    auto [sender, receiver] = make_oneshot<int>();
    { auto gone = std::move(sender); }
    auto got = run_on(runtime, receiver.receive_for(1s));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), WaitEnd::closed);
  }
  {
    auto [sender, receiver] = make_oneshot<int>();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(3));
  }
}

TEST(Oneshot, AnEndReplacedByAnotherGoesAwayAsIfDestroyed) {
  Runtime runtime(2, 1);
  {
    auto [sender, receiver] = make_oneshot<int>();
    // Assigning a new receiver destroys the old one, so the first sender sees no receiver and send
    // fails.
    receiver = make_oneshot<int>().second;
    EXPECT_FALSE(sender.receiver_alive());
    EXPECT_FALSE(sender.send(1));
  }
  {
    auto [sender, receiver] = make_oneshot<int>();
    sender = make_oneshot<int>().first;
    auto got = run_on(runtime, receiver.receive_for(1s));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), WaitEnd::closed);
  }
}

TEST(Channel, DeliversEverythingInOrderFromManySenders) {
  Runtime runtime(2, 1);
  Channel<int> channel;
  constexpr int per_sender = 500;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([&, s] {
      // Sender s sends s*500 up to s*500+499 in order, so v / per_sender names the sender and v %
      // per_sender gives the position.
      for (int i = 0; i < per_sender; ++i) channel.send(s * per_sender + i);
    });
  auto received = run_on(runtime, [](Channel<int>& c) -> Task<std::vector<int>> {
    std::vector<int> got;
    // Stops after 2000 values or at the first 5 s wait that ends without one.
    while (got.size() < 4 * per_sender) {
      auto value = co_await c.receive_for(5s);
      if (!value) break;
      got.push_back(*value);
    }
    co_return got;
  }(channel));
  for (auto& s : senders) s.join();
  ASSERT_EQ(received.size(), 4u * per_sender);
  std::vector<int> last(4, -1);
  for (int v : received) {
    // Each position must be greater than the last one seen from the same sender. last starts at
    // -1, and -1 % 500 is -1 in C++, so position 0 passes.
    EXPECT_GT(v % per_sender, last[v / per_sender] % per_sender == per_sender - 1 ? -1 : last[v / per_sender] % per_sender);
    last[v / per_sender] = v;
  }
  EXPECT_FALSE(run_on(runtime, channel.receive_for(10ms)));
  // After close() a send is refused, and an untimed receive returns empty instead of waiting.
  channel.close();
  EXPECT_FALSE(channel.send(1));
  EXPECT_FALSE(run_on(runtime, channel.receive()));
}

TEST(Runtime, BlockingStepsResumeTheTask) {
  Runtime runtime(2, 2);
  auto value = run_on(runtime, [](Runtime& r) -> Task<int> {
    auto answer = [] { return 41 + 1; };
    // run_blocking runs the lambda on the blocking pool and resumes the coroutine with its result,
    // 42.
    co_return co_await run_blocking(r.blocking_pool(), answer);
  }(runtime));
  EXPECT_EQ(value, 42);
  // An exception thrown on the pool is rethrown in the awaiting coroutine and leaves run_on.
  EXPECT_THROW(run_on(runtime, [](Runtime& r) -> Task<int> {
                 auto failing = []() -> int { throw std::runtime_error("x"); };
                 co_return co_await run_blocking(r.blocking_pool(), failing);
               }(runtime)),
               std::runtime_error);
}

TEST(Clock, ScaledProgramTime) {
  Clock fast(0.01);
  // At scale 0.01, 30 s of program time is 30 000 ms × 0.01 = 300 ms of real time.
  EXPECT_EQ(fast.real(30s), 300ms);
  auto wall = fast.now_ms();
  // jump_wall moves the wall reading forward by at least the full two hours, 7 200 000 ms,
  // whatever the scale.
  fast.jump_wall(std::chrono::hours(2));
  EXPECT_GE(fast.now_ms() - wall, 7'200'000);
}

}  // namespace
}  // namespace brelvano

namespace brelvano {
namespace {

// Sums voluntary switches of every thread in this process except the caller. The number starts
// after the 24-character label, and stoull skips the blanks before it.
std::uint64_t context_switches_of_other_threads() {
  std::uint64_t total = 0;
  auto self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stoull(line.substr(24));
  }
  return total;
}

// An idle program sleeps: no worker wakes up without a timer or a task.
TEST(Runtime, IdleWorkersDoNotPoll) {
  Runtime runtime(4, 4);
  // The first 100 ms lets the workers settle before the baseline. After that, 500 ms of idleness
  // may add at most four switches across all other threads.
  std::this_thread::sleep_for(100ms);
  auto before = context_switches_of_other_threads();
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(context_switches_of_other_threads() - before, 4u);
}

}  // namespace
}  // namespace brelvano
