// Starting the desktop application: launch arguments, the one-instance hand-over,
// the log, the application context, the window shell with its hooks, the event loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "app/launch.hpp"
#include "commands/dispatch.hpp"
#include "platform/credential_store.hpp"
#include "platform/package.hpp"
#include "runtime/fork_server.hpp"

namespace brelvano {

// How long the packaged-app launch test waits for the system's answer.
inline constexpr auto STARTUP_TASK_ANSWER_LIMIT = std::chrono::seconds(15);

// What a start is built from; tests replace parts of it.
struct StartOptions {
  std::vector<std::string> args;  // program path first
  std::filesystem::path cwd;
  std::shared_ptr<ForkServer> extraction_server;  // forked by main before any thread
  std::shared_ptr<PackagedApp> package = system_package();
  std::shared_ptr<CredentialStore> credentials;  // empty: the system's store
  AssetSource assets;                            // empty: the embedded table
  const CommandTable* commands = nullptr;        // null: the program's commands
  double clock_scale = 1.0;
};

// Runs the desktop application; returns the exit code of its explicit exit (0), 0
// for a launch handed to the running instance, 101 when it cannot start.
int run(StartOptions options);

// In a packaged app, a launch by its startup task counts as an autostart launch.
// Every failure, a late answer included, leaves the flag as parsed.
bool launched_at_login(const LaunchArgs& launch, const std::shared_ptr<PackagedApp>& package,
                       std::chrono::milliseconds limit);

}  // namespace brelvano
