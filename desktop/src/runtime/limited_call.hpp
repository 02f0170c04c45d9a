// A blocking call into the system (a keyring over D-Bus, the package's startup task)
// that may never come back: it runs on a thread of its own and the caller waits at
// most a time limit. A late answer is dropped with its thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace brelvano {

inline constexpr std::string_view CALL_LATE = "the system did not answer in time";
inline constexpr std::string_view CALL_GONE = "the system call ended without an answer";

// The call's answer, or `late` when it did not come within `limit`.
template <class T>
std::expected<T, std::string> call_with_limit(std::chrono::nanoseconds limit,
                                              std::function<std::expected<T, std::string>()> call,
                                              std::string_view late = CALL_LATE) {
  auto answer = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto future = answer->get_future();
  try {
    std::thread([answer, call = std::move(call)] {
      try {
        answer->set_value(call());
      } catch (...) {
        answer->set_exception(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (future.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string(late));
  try {
    return future.get();
  } catch (...) {
    return std::unexpected(std::string(CALL_GONE));
  }
}

}  // namespace brelvano
