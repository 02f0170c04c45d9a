// Whether the program runs as an installed package with a startup task that starts
// it at login. Linux has no such packages; the interface keeps the packaged branches
// testable.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace brelvano {

// The startup task's state; the first three count as off.
enum class StartupState : std::uint8_t { disabled, disabled_by_user, disabled_by_policy, enabled, enabled_by_policy };

class PackagedApp {
 public:
  virtual ~PackagedApp() = default;
  virtual bool is_packaged() = 0;
  // The calls below may block; callers run them through ask_package.
  // Whether the package's startup task launched this process.
  virtual std::expected<bool, std::string> launched_by_startup_task() = 0;
  virtual std::expected<StartupState, std::string> startup_task_state() = 0;
  // Asks for the task on or off; the state that follows.
  virtual std::expected<StartupState, std::string> switch_startup_task(bool on) = 0;
};

// This system's answer: never packaged.
std::shared_ptr<PackagedApp> system_package();

inline constexpr std::string_view PACKAGE_LATE = "the system did not answer in time";
inline constexpr std::string_view PACKAGE_GONE = "the system call ended without an answer";

// Runs one call on a thread of its own and waits at most `limit`. A late answer is
// dropped with its thread, so a hanging system call never holds up the caller.
template <class T>
std::expected<T, std::string> ask_package(std::chrono::nanoseconds limit,
                                          std::function<std::expected<T, std::string>()> call) {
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
  if (future.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string(PACKAGE_LATE));
  try {
    return future.get();
  } catch (...) {
    return std::unexpected(std::string(PACKAGE_GONE));
  }
}

}  // namespace brelvano
