// The setup hook: runs once on the UI thread when the event loop is ready. It builds
// Core, the tray, the desktop entries, the folder watcher and the autostart entry,
// starts the long-running tasks, decides about the first window and acts on the
// launch.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch.hpp"
#include "app/tray.hpp"
#include "pipeline/extract.hpp"
#include "platform/clipboard.hpp"
#include "platform/credential_store.hpp"
#include "platform/notifications.hpp"
#include "platform/package.hpp"
#include "platform/tray_icon.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;
class AppHandle;

// The periodic refresh: the watched folders and what a locked keyring still owes every
// minute, the booking programs every fifth pass while the main window exists (program
// time).
inline constexpr auto REFRESH_INTERVAL = std::chrono::seconds(60);
inline constexpr std::uint32_t DETECTION_EVERY = 5;

struct StartupTask {
  std::string_view name;
  std::function<Task<>(std::shared_ptr<Core>)> run;
};

inline constexpr std::string_view UPDATER_TASK = "updater_loop";

// The long-running tasks in the order setup starts them: upload queue, heartbeat,
// container watch, dock, updater (not in a packaged app), periodic refresh.
std::vector<StartupTask> startup_tasks();

// What setup builds the desktop side from; tests put fakes in.
struct SetupServices {
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<PackagedApp> package;
  ExtractorSetup extractor;
  // Connects to the notification server; a click hands back the notification's link.
  std::function<std::shared_ptr<Notifier>(LinkHandler on_click)> notifier;
  TrayFactory tray;
  std::shared_ptr<Clipboard> clipboard;
  std::vector<StartupTask> tasks;
};

// The session's real services: the notification server, the indicator, GTK's clipboard.
SetupServices desktop_setup_services(std::shared_ptr<CredentialStore> credentials,
                                     std::shared_ptr<PackagedApp> package, ExtractorSetup extractor);

std::expected<void, std::string> setup_app(const std::shared_ptr<AppHandle>& app, LaunchArgs launch,
                                           const SetupServices& services);

void store_tray_handle(Core& core, TrayHandles tray);

// Never ends by itself.
Task<> periodic_refresh_job(std::shared_ptr<Core> core);

}  // namespace brelvano
