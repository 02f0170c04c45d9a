// The start of the setup sequence. The tray, the link and "open with" registration,
// the folder watcher, autostart and the long-running tasks join it with the desktop
// integration, in their places between building Core and the first window.
#include "app/setup.hpp"

#include <sys/stat.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/main_window.hpp"
#include "platform/known_folders.hpp"
#include "service/heartbeat.hpp"
#include "support/log.hpp"

namespace brelvano {

std::expected<void, std::string> setup_app(const std::shared_ptr<AppHandle>& app, LaunchArgs launch,
                                           std::shared_ptr<CredentialStore> credentials) {
  std::filesystem::path data = app_data_folder();
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", data.string(), ec.message()));
  ::chmod(data.c_str(), 0700);

  auto core = create_core({app, app->runtime(), std::move(credentials), app->clock()}, data);
  app->manage(core);
  log::to("").info("{} {} started{}", PRODUCT_NAME, APP_VERSION, launch.autostart ? " at login" : "");

  bool hidden_restart = core->state.with([](StoreState& state) {
    if (!state.settings.resume_hidden) return false;
    state.settings.resume_hidden = false;
    save_settings(state);
    return true;
  });
  // Long-running tasks, in their order (the upload queue's place is before the heartbeat).
  core->runtime->spawn("heartbeat", heartbeat_loop(core));

  if (!hidden_restart && !launch.autostart && !launch.pair_code)
    run_on_main_thread(app, [](AppHandle& a) { open_main_window(a); });
  if (launch.trip_id) request_show_trip(*core, *launch.trip_id);
  open_launch_files(core, launch.files);
  if (launch.pair_code) pair_from_command_line(core, *launch.pair_code);
  publish_state(*core);
  return {};
}

}  // namespace brelvano
