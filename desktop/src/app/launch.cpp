/*
 * Reads the launch arguments of this process or of a second instance and acts on them. An app
 * link, a pairing code, the autostart flag and PDF files are picked from the arguments, with a
 * link taking precedence over everything else. Pairing from the command line runs as a spawned
 * task that, once paired, switches on the autostart and onboarded settings. Opened files are added
 * to the manual trip only once the setup is finished, and a trip link is left in trip_to_show with
 * a "show-trip" event.
 */
#include "app/launch.hpp"

#include <sys/stat.h>

#include "app/core.hpp"
#include "app/main_window.hpp"
#include "commands/settings.hpp"
#include "pipeline/booking_add.hpp"
#include "service/pairing.hpp"
#include "support/log.hpp"

namespace brelvano {
namespace {

constexpr std::size_t MAX_TRIP_ID = 64;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_trip_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<std::string> link_trip_id(std::string_view link) {
  std::string_view rest = link.substr(LINK_SCHEME.size() + 1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // The scheme matches in any case, but "trip/" must be lower-case.
  if (!rest.starts_with("trip/")) return std::nullopt;
  std::string_view id = rest.substr(5);
  if (id.empty() || id.size() > MAX_TRIP_ID) return std::nullopt;
  for (char c : id)
    if (!is_trip_id_char(c)) return std::nullopt;
  return std::string(id);
}

// A PDF by its extension (any ASCII case) that names an existing regular file.
bool is_pdf_file(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // Any case of the extension counts: "Plan.PDF" is taken, and a name without a dot is not.
  if (dot == std::string::npos || !ascii_iequal(std::string_view(name).substr(dot + 1), "pdf")) return false;
  struct stat st{};
  // stat follows symbolic links, so a link to a regular PDF file also counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool is_app_link(std::string_view argument) {
  return argument.size() >= LINK_SCHEME.size() + 1 &&
         ascii_iequal(argument.substr(0, LINK_SCHEME.size()), LINK_SCHEME) && argument[LINK_SCHEME.size()] == ':';
}

LaunchArgs parse_launch_args(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  LaunchArgs launch;
  // The first app link decides alone: the other arguments, files and pairing codes among them, are
  // ignored.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_app_link(args[i])) {
      launch.trip_id = link_trip_id(args[i]);
      return launch;
    }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--pair") {
      // A "--pair" with nothing after it clears any code given earlier.
      if (i + 1 < args.size())
        launch.pair_code = args[++i];
      else
        launch.pair_code.reset();
    } else if (arg == "--autostart") {
      launch.autostart = true;
    } else if (arg.starts_with("--pair=")) {
      launch.pair_code = arg.substr(7);
    } else {
      std::filesystem::path path = arg;
      // Relative paths are resolved against the `cwd` passed in, and anything that is not an
      // existing PDF is dropped without a message.
      if (path.empty()) continue;
      if (path.is_relative()) path = cwd / path;
      if (is_pdf_file(path)) launch.files.push_back(path.lexically_normal());
    }
  }
  return launch;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  LaunchArgs launch = parse_launch_args(args, cwd);
  auto core = app.core();
  // A pairing code takes precedence over everything else: no window opens, and the trip and the
  // files are ignored.
  if (core && launch.pair_code) {
    pair_from_command_line(core, *launch.pair_code);
    return;
  }
  if (launch.autostart) return;
  // The window opens even while the Core does not exist yet; the trip and the files then need the
  // Core and are skipped.
  run_on_main_thread(app.shared_from_this(), [](AppHandle& a) { open_main_window(a); });
  if (!core) return;
  if (launch.trip_id) request_show_trip(*core, *launch.trip_id);
  open_launch_files(core, launch.files);
}

void pair_from_command_line(const std::shared_ptr<Core>& core, std::string code) {
  // An existing pairing is kept, and the code is only logged as ignored.
  if (is_paired(*core)) {
    log::to("").info("--pair ignored, already paired");
    return;
  }
  core->runtime->spawn("command_line_pairing_job", command_line_pairing_job(core, std::move(code)));
}

Task<> command_line_pairing_job(std::shared_ptr<Core> core, std::string code) {
  auto paired = co_await pair_device(core, std::move(code));
  if (!paired) {
    log::to("").error("pairing from the command line failed: {}", paired.error());
    // After a failure no setting changes, and the main window is opened.
    run_on_main_thread(core->app, [](AppHandle& app) { open_main_window(app); });
    co_return;
  }
  for (std::string_view key : {"autostart", "onboarded"}) {
    // Each setting is applied on its own, so a failure of one is logged and does not stop the
    // other.
    auto applied = apply_setting(*core, key, true);
    if (!applied) log::to("").warn("{} after --pair: {}", key, applied.error());
  }
  log::to("").info("paired from the command line");
}

void open_launch_files(const std::shared_ptr<Core>& core, const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  run_on_main_thread(core->app, [](AppHandle& app) { open_main_window(app); });
  // The window opens in any case, but before the setup is finished the files are only counted in
  // the log.
  if (!is_setup_finished(*core)) {
    log::to("open_with").info("{} opened file(s) not added: the setup is not finished", files.size());
    return;
  }
  log::to("open_with").info("{} file(s) opened with Voravez", files.size());
  auto added = add_booking_files(*core, files);
  // The event carries the error text when adding failed, and none on success.
  emit_show_booking(*core->app, added ? std::nullopt : std::optional<std::string>(added.error()));
}

void request_show_trip(Core& core, std::string trip_id) {
  *core.trip_to_show.lock() = std::move(trip_id);
  core.app->emit("show-trip", "null");
}

}  // namespace brelvano
