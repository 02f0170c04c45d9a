/*
 * Builds the running desktop application: setup_app creates the data folder, assembles Core from
 * the injected SetupServices, builds the tray, registers desktop entries when unpackaged, starts
 * folder intake, aligns autostart and spawns the startup tasks, then picks the first window and
 * acts on the launch arguments. desktop_setup_services supplies the session's notifier, tray and
 * clipboard factories that setup_app consumes. Notification clicks come back through
 * link_to_launch onto the main thread. periodic_refresh_job is one of the spawned tasks.
 */
#include "app/setup.hpp"

#include <sys/stat.h>

#include "app/autostart.hpp"
#include "app/context.hpp"
#include "app/core.hpp"
#include "app/detection.hpp"
#include "app/main_window.hpp"
#include "app/open_with.hpp"
#include "app/tray.hpp"
#include "app/updater.hpp"
#include "dock/dock_task.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/watcher.hpp"
#include "platform/desktop_entries.hpp"
#include "platform/processes.hpp"
#include "platform/known_folders.hpp"
#include "service/heartbeat.hpp"
#include "service/device_token.hpp"
#include "service/pairing.hpp"
#include "support/log.hpp"
#include "window_auftrag/container_watch.hpp"

namespace brelvano {
namespace {

// A click on a notification arrives like a second launch with the link, in-process.
LinkHandler link_to_launch(std::weak_ptr<AppHandle> weak) {
  // Only a weak reference is held, so a click that arrives after the application handle is gone
  // does nothing.
  return [weak](const std::string& link) {
    auto app = weak.lock();
    if (!app) return;
    // The link is copied into the posted call; the handler gets a two-element argument list, the
    // identifier then the link, and an empty second argument.
    run_on_main_thread(app, [link](AppHandle& a) { on_second_instance(a, {std::string(IDENTIFIER), link}, {}); });
  };
}

// Steps 6 and 7: failures are logged and setup goes on.
void register_desktop_entries() {
  auto program = running_executable();
  // When the program path cannot be found, its error is carried into both registrations, so each
  // one logs why and setup still continues.
  auto link = program ? register_link_scheme(*program) : std::unexpected(program.error());
  if (!link) log::to("notice").warn("{}: link not registered: {}", LINK_SCHEME, link.error());
  // The current default PDF application is read first and handed to the open-with registration.
  auto open_with = program ? register_open_with(*program, current_default_application(PDF_MIME_TYPE))
                           : std::unexpected(program.error());
  if (!open_with) log::to("open_with").warn("open with: not registered: {}", open_with.error());
}

void start_tasks(const std::shared_ptr<Core>& core, const std::vector<StartupTask>& tasks) {
  for (const auto& task : tasks) {
    // Only the updater is ever skipped, and only in a packaged app; every other task is spawned in
    // list order.
    if (task.name == UPDATER_TASK && core->package->is_packaged()) {
      log::to("").info("running as a Store package, updates come from the Store");
      continue;
    }
    // The order the tasks start in shows in the log.
    log::to("").info("task {} started", task.name);
    core->runtime->spawn(task.name, task.run(core));
  }
}

}  // namespace

std::vector<StartupTask> startup_tasks() {
  return {
      {"upload_queue_loop", upload_queue_loop}, {"heartbeat_loop", heartbeat_loop},
      {"watch_containers", watch_containers},   {"run_dock", run_dock},
      {UPDATER_TASK, updater_loop},             {"periodic_refresh_job", periodic_refresh_job},
  };
}

SetupServices desktop_setup_services(std::shared_ptr<CredentialStore> credentials,
                                     std::shared_ptr<PackagedApp> package, ExtractorSetup extractor) {
  return SetupServices{
      .credentials = std::move(credentials),
      .package = std::move(package),
      .extractor = std::move(extractor),
      .notifier =
          [](LinkHandler on_click) {
            return desktop_notifier(std::string(PRODUCT_NAME), std::string(IDENTIFIER), std::move(on_click));
          },
      .tray =
          [](std::string_view tooltip,
             TrayCallbacks callbacks) -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
            auto images = tray_images();
            if (!images) return std::unexpected(images.error());
            return indicator_tray_icon(IDENTIFIER, app_data_folder() / "tray", *images, tooltip, std::move(callbacks));
          },
      .clipboard = gtk_text_clipboard(),
      .tasks = startup_tasks(),
  };
}

std::expected<void, std::string> setup_app(const std::shared_ptr<AppHandle>& app, LaunchArgs launch,
                                           const SetupServices& services) {
  std::filesystem::path data = app_data_folder();
  std::error_code ec;
  // The error_code overload does not throw, and an existing folder is not an error.
  std::filesystem::create_directories(data, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", data.string(), ec.message()));
  ::chmod(data.c_str(), 0700);

  CoreServices core_services{.app = app,
                             .runtime = app->runtime(),
                             .credentials = services.credentials,
                             .clock = app->clock(),
                             .extractor = services.extractor,
                             .package = services.package};
  // Without a notifier factory the core is built without one being set here.
  if (services.notifier) core_services.notifier = services.notifier(link_to_launch(app));
  auto core = create_core(std::move(core_services), data);
  app->manage(core);
  log::to("").info("{} {} started{}", PRODUCT_NAME, APP_VERSION, launch.autostart ? " at login" : "");

  auto tray = build_tray(app, services.tray, services.clipboard);
  // Unlike the desktop entries, a tray that cannot be built stops setup with an error.
  if (!tray) return std::unexpected(fmt::format("the tray could not be built: {}", tray.error()));
  store_tray_handle(*core, std::move(*tray));

  if (!core->package->is_packaged()) register_desktop_entries();

  start_folder_intake(core);

  align_autostart(*core);

  start_tasks(core, services.tasks);

  // resume_hidden is read, cleared and saved in one step under the state lock, so only the first
  // start after it was set stays hidden.
  bool hidden_restart = core->state.with([](StoreState& state) {
    if (!state.settings.resume_hidden) return false;
    state.settings.resume_hidden = false;
    save_settings(state);
    return true;
  });
  // The main window opens only on a plain launch: not after a hidden restart, not at login, not
  // when a pairing code was passed.
  if (!hidden_restart && !launch.autostart && !launch.pair_code)
    run_on_main_thread(app, [](AppHandle& a) { open_main_window(a); });
  if (launch.trip_id) request_show_trip(*core, *launch.trip_id);
  open_launch_files(core, launch.files);
  if (launch.pair_code) pair_from_command_line(core, *launch.pair_code);
  // Published last, so the tray and pages see the state after every step above.
  publish_state(*core);
  return {};
}

void store_tray_handle(Core& core, TrayHandles tray) { *core.tray.lock() = std::move(tray); }

Task<> periodic_refresh_job(std::shared_ptr<Core> core) {
  // One detection runs at once, before the first sleep.
  co_await refresh_detection(core, true);
  std::uint32_t passes = 0;
  for (;;) {
    // Sleeps on the core's clock, so tests with a fake clock control the passes.
    co_await sleep(*core->clock, REFRESH_INTERVAL);
    ++passes;
    rewatch_if_changed(*core);
    // What a locked keyring refused is taken once the user unlocks it, asked or not, and
    // what the service did not take back is sent again.
    co_await settle_device_tokens(core, Unlock::leave_locked);
    // With DETECTION_EVERY at 5, detection reruns on passes 5, 10, 15 and so on, but only while
    // the main window exists; pass 7 only rewatches and settles tokens.
    if (passes % DETECTION_EVERY == 0 && core->app->window_exists(MAIN_WINDOW)) co_await refresh_detection(core, true);
  }
}

}  // namespace brelvano
