// A blocking call into the system (a keyring over D-Bus, the package's startup task)
// that may never come back: it runs on a thread of its own and the caller waits at
// most a time limit. A late answer is dropped with its thread, unless the caller asked
// to hear of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace brelvano {

inline constexpr std::string_view CALL_LATE = "the system did not answer in time";
inline constexpr std::string_view CALL_GONE = "the system call ended without an answer";

// What a caller does about a call it gave up on, which may still have an effect once
// it comes back (a keyring that stores a secret after its prompt was answered):
// `gave_up` runs on the caller's thread as it gives up, `answered` on the call's own
// thread with the answer once the call came back after all, never before `gave_up`
// has run.
template <class T>
struct LateAnswer {
  std::function<void()> gave_up;
  std::function<void(std::expected<T, std::string>)> answered;
};

// The call's answer, or `late` when it did not come within `limit`.
template <class T>
std::expected<T, std::string> call_with_limit(std::chrono::nanoseconds limit,
                                              std::function<std::expected<T, std::string>()> call,
                                              std::string_view late = CALL_LATE, LateAnswer<T> on_late = {}) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<T, std::string>> answer;
    bool ended = false;      // the call came back, with an answer or an exception
    bool abandoned = false;  // the caller gave up on it
    std::function<void(std::expected<T, std::string>)> answered;
  };
  auto shared = std::make_shared<Shared>();
  shared->answered = std::move(on_late.answered);
  try {
    std::thread([shared, call = std::move(call)] {
      std::optional<std::expected<T, std::string>> answer;
      try {
        answer = call();
      } catch (...) {
      }
      std::unique_lock lock(shared->mutex);
      shared->answer = std::move(answer);
      shared->ended = true;
      if (!shared->abandoned) {
        shared->done.notify_one();
        return;
      }
      lock.unlock();
      if (shared->answered)
        shared->answered(shared->answer ? std::move(*shared->answer)
                                        : std::expected<T, std::string>(std::unexpect, std::string(CALL_GONE)));
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, limit, [&] { return shared->ended; })) {
    shared->abandoned = true;
    // Under the lock, so that the call's thread cannot tell of its answer before.
    if (on_late.gave_up) on_late.gave_up();
    return std::unexpected(std::string(late));
  }
  if (!shared->answer) return std::unexpected(std::string(CALL_GONE));
  return std::move(*shared->answer);
}

}  // namespace brelvano
