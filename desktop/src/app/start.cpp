/*
 * Starts the desktop application. It parses the launch arguments and settles whether this launch
 * counts as an autostart. It then either claims the one-instance lock or hands the arguments to
 * the instance already running and exits with 0. Only the instance that holds the listener opens
 * the log file, builds the app context and fills a ShellConfig whose hooks route commands, setup,
 * window activity and later launches. The shell's event loop supplies the exit code, and a failure
 * to claim the lock or to create the shell prints to stderr and returns 101.
 */
#include "app/start.hpp"

#include <cstdio>

#include "app/context.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_credentials.hpp"
#include "runtime/limited_call.hpp"
#include "service/api.hpp"
#include "shell/gtk_shell.hpp"
#include "support/log.hpp"

namespace brelvano {

bool launched_at_login(const LaunchArgs& launch, const std::shared_ptr<PackagedApp>& package,
                       std::chrono::milliseconds limit) {
  // A flag already set by the arguments wins without asking anything. An unpackaged app keeps the
  // parsed flag. Only a packaged launch without the flag goes on to ask the package.
  if (launch.autostart || !package->is_packaged()) return launch.autostart;
  auto by_task = call_with_limit<bool>(limit, [package] { return package->launched_by_startup_task(); });
  // An empty result (late or failed answer) and a false answer both give false, which is the
  // parsed flag on this path.
  return by_task && *by_task;
}

int run(StartOptions options) {
  LaunchArgs launch = parse_launch_args(options.args, options.cwd);
  // This is set before the claim and the shell config, so the launch copied into the setup hook
  // carries the combined flag. A packaged launch can wait up to STARTUP_TASK_ANSWER_LIMIT here.
  launch.autostart = launched_at_login(launch, options.package, STARTUP_TASK_ANSWER_LIMIT);

  // A second launch hands its arguments over before anything is logged or read.
  // Without the locks two instances would write the same state files, so there is no
  // running without them.
  auto claim = [&]() -> std::expected<std::variant<InstanceListener, HandedOver>, std::string> {
    auto folder = instance_folder();
    // A missing instance folder ends the start in the same way as a failed claim.
    if (!folder) return std::unexpected(std::move(folder.error()));
    return claim_instance(*folder, app_data_folder(), HandOver{options.args, options.cwd});
  };
  auto claimed = claim();
  if (!claimed) {
    std::fprintf(stderr, "%s could not start: %s\n", PRODUCT_NAME.data(), claimed.error().c_str());
    return 101;
  }
  // The running instance has received args and cwd; this process ends before touching the log or
  // any state.
  if (std::holds_alternative<HandedOver>(*claimed)) return 0;
  std::optional<InstanceListener> instance(std::move(std::get<InstanceListener>(*claimed)));

  // Logging begins only after the claim, so a handed-over launch never writes to the running
  // instance's log.
  log::write_to_file({app_log_folder()});
  AppContext context = build_app_context();
  allow_local_update_transport(context, api_base_url());

  auto clock = std::make_shared<Clock>(options.clock_scale);
  auto runtime = std::make_shared<Runtime>();
  // Tests inject these; an empty store or a null table falls back to the system store and the
  // program's command table.
  auto credentials = options.credentials ? options.credentials : system_credential_store();
  const CommandTable* commands = options.commands ? options.commands : &command_table();

  // The dispatch hook keeps the table pointer by value, so that table must outlive the shell. The
  // setup hook copies launch and builds its services once, here.
  ShellConfig config{
      .assets = options.assets ? options.assets : embedded_asset_source(),
      .content_security_policy = std::string(context.content_security_policy),
      .runtime = runtime,
      .clock = clock,
      .dispatch = [commands](const std::shared_ptr<AppHandle>& app, CommandCall call,
                             Reply reply) { return invoke_handler(*commands, app, std::move(call), std::move(reply)); },
      .setup = [launch, services = desktop_setup_services(credentials, options.package,
                                                                    ExtractorSetup{options.extraction_server})](
                   const std::shared_ptr<AppHandle>& app) { return setup_app(app, launch, services); },
      .window_event = note_window_activity,
      .second_instance = [](AppHandle& app, const HandOver& other) { on_second_instance(app, other.args, other.cwd); },
      .instance = std::move(instance),
      .web_data = app_data_folder() / "webview",
      .web_cache = app_data_folder() / "webview-cache",
  };
  auto shell = GtkShell::create(std::move(config));
  if (!shell) {
    std::fprintf(stderr, "%s could not start: %s\n", PRODUCT_NAME.data(), shell.error().c_str());
    return 101;
  }
  // The event loop's return value is the process exit code.
  return (*shell)->run();
}

}  // namespace brelvano
