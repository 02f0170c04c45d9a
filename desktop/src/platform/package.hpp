// Whether the program runs as an installed package with a startup task that starts
// it at login. Linux has no such packages; the interface keeps the packaged branches
// testable.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace brelvano {

// The startup task's state; the first three count as off.
enum class StartupState : std::uint8_t { disabled, disabled_by_user, disabled_by_policy, enabled, enabled_by_policy };

class PackagedApp {
 public:
  virtual ~PackagedApp() = default;
  virtual bool is_packaged() = 0;
  // The calls below may block; callers run them through call_with_limit.
  // Whether the package's startup task launched this process.
  virtual std::expected<bool, std::string> launched_by_startup_task() = 0;
  virtual std::expected<StartupState, std::string> startup_task_state() = 0;
  // Asks for the task on or off; the state that follows.
  virtual std::expected<StartupState, std::string> switch_startup_task(bool on) = 0;
};

// This system's answer: never packaged.
std::shared_ptr<PackagedApp> system_package();

}  // namespace brelvano
