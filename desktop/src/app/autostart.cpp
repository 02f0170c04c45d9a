/*
 * Keeps the autostart setting and the system in agreement. A packaged program uses a startup task,
 * queried and switched through core.package under a time limit; any other program uses a desktop
 * entry file in the autostart folder. align_autostart pushes the stored setting to the system, but
 * if a task cannot be brought on, the setting is turned off instead. change_autostart applies a
 * user's change and returns a user-facing German message when the system does not follow.
 */
#include "app/autostart.hpp"

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "platform/desktop_entries.hpp"
#include "platform/processes.hpp"
#include "runtime/limited_call.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

spdlog::logger& autostart_log() { return log::to("autostart"); }

// The states ordered at or after enabled, such as enabled_by_policy, count as on.
bool counts_as_on(StartupState state) { return state >= StartupState::enabled; }

std::chrono::nanoseconds task_limit(Core& core) { return core.clock->real(STARTUP_TASK_LIMIT); }

// The entry for the program this process runs, its folder made first.
std::expected<void, std::string> switch_entry_on() {
  ensure_autostart_folder();
  auto program = running_executable();
  if (!program) return std::unexpected(program.error());
  return switch_autostart_entry_on(*program);
}

// When the setting is on, the entry is always rewritten. When it is off, the entry is removed only
// if it reads as on; a failed read leaves the file alone.
void align_entry(bool setting) {
  if (setting) {
    if (auto switched = switch_entry_on(); !switched) autostart_log().warn("autostart: {}", switched.error());
    return;
  }
  auto on = autostart_entry_on();
  if (!on || !*on) return;  // a failed question changes nothing
  if (auto switched = switch_autostart_entry_off(); !switched) autostart_log().warn("autostart: {}", switched.error());
}

void align_task(Core& core, bool setting) {
  auto read = startup_task_state(core);
  if (!read) {
    autostart_log().warn("startup task: {}", read.error());
    return;
  }
  StartupState state = *read;
  // Only the disabled and disabled_by_policy states are switched on. With disabled_by_user and the
  // setting on, no switch is tried, so the task stays off and the code below turns the setting
  // off.
  bool switch_on = setting && (state == StartupState::disabled || state == StartupState::disabled_by_policy);
  bool switch_off = !setting && counts_as_on(state);
  if (switch_on || switch_off) {
    // A failed switch leaves the state read before.
    if (auto switched = switch_startup_task(core, switch_on)) state = *switched;
  }
  // The setting stays as it is unless it asks for on while the task is still not on. In that case
  // it is set to false and saved, so the stored setting matches the system.
  if (!setting || counts_as_on(state)) return;
  autostart_log().info("startup task is {}, the setting follows", startup_state_name(state));
  core.state.with([](StoreState& s) {
    s.settings.autostart = false;
    save_settings(s);
  });
}

constexpr std::string_view NOT_CHANGED = "Der automatische Start konnte nicht geändert werden.";

std::expected<void, std::string> change_task(Core& core, bool on) {
  autostart_log().info("startup task: switching {}", on ? "on" : "off");
  auto switched = switch_startup_task(core, on);
  if (!switched) {
    autostart_log().warn("startup task change failed: {}", switched.error());
    return std::unexpected(std::string(NOT_CHANGED));
  }
  autostart_log().info("startup task is {}", startup_state_name(*switched));
  // Success means the resulting state agrees with the request. Otherwise a wish for off that stays
  // on is blamed on a policy, and a wish for on gets the user-disabled or policy message.
  if (counts_as_on(*switched) == on) return {};
  if (!on) return std::unexpected(std::string("Der automatische Start ist auf diesem Computer durch eine Richtlinie vorgegeben."));
  if (*switched == StartupState::disabled_by_user)
    return std::unexpected(std::string(
        "Der automatische Start ist in Windows ausgeschaltet. Sie schalten ihn im Task-Manager unter „Autostart“ wieder ein."));
  return std::unexpected(std::string("Der automatische Start ist auf diesem Computer durch eine Richtlinie gesperrt."));
}

std::expected<void, std::string> change_entry(bool on) {
  auto switched = on ? switch_entry_on() : switch_autostart_entry_off();
  if (switched) return {};
  autostart_log().warn("autostart change failed: {}", switched.error());
  return std::unexpected(std::string(NOT_CHANGED));
}

}  // namespace

// A value outside the listed states falls through to "Disabled".
std::string_view startup_state_name(StartupState state) {
  switch (state) {
    case StartupState::disabled: return "Disabled";
    case StartupState::disabled_by_user: return "DisabledByUser";
    case StartupState::disabled_by_policy: return "DisabledByPolicy";
    case StartupState::enabled: return "Enabled";
    case StartupState::enabled_by_policy: return "EnabledByPolicy";
  }
  return "Disabled";
}

std::filesystem::path autostart_entry_path() { return autostart_folder() / fmt::format("{}.desktop", IDENTIFIER); }

// An error from exec_argument is passed on unchanged. The entry starts the program with
// AUTOSTART_ARGUMENT and, through NoDisplay, stays out of menus.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program) {
  auto exec = exec_argument(program);
  if (!exec) return exec;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} {}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n",
      PRODUCT_NAME, *exec, AUTOSTART_ARGUMENT, IDENTIFIER);
}

void ensure_autostart_folder() {
  std::error_code ec;
  std::filesystem::create_directories(autostart_folder(), ec);
  if (ec) autostart_log().warn("autostart: folder not created: {}", ec.message());
}

std::expected<void, std::string> switch_autostart_entry_on(const std::filesystem::path& program) {
  auto text = autostart_entry(program);
  if (!text) return std::unexpected(text.error());
  auto written = update_file(autostart_entry_path(), *text);
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<void, std::string> switch_autostart_entry_off() {
  std::error_code ec;
  // std::filesystem::remove on a missing file returns false without setting ec, so switching off
  // an absent entry succeeds.
  std::filesystem::remove(autostart_entry_path(), ec);
  if (ec) return std::unexpected(fmt::format("{} not removed: {}", path_text(autostart_entry_path()), ec.message()));
  return {};
}

// A missing file, shown by an empty inner optional, counts as off; otherwise the file's text
// decides.
std::expected<bool, std::string> autostart_entry_on() {
  auto text = read_entry_file(autostart_entry_path());
  if (!text) return std::unexpected(text.error());
  if (!*text) return false;
  return autostart_entry_enabled(**text);
}

std::expected<StartupState, std::string> startup_task_state(Core& core) {
  // The package pointer is copied into the closure, so the closure does not refer to core.
  auto package = core.package;
  return call_with_limit<StartupState>(task_limit(core), [package] { return package->startup_task_state(); });
}

std::expected<StartupState, std::string> switch_startup_task(Core& core, bool on) {
  auto package = core.package;
  return call_with_limit<StartupState>(task_limit(core), [package, on] { return package->switch_startup_task(on); });
}

void align_autostart(Core& core) {
  bool setting = core.state.with([](StoreState& s) { return s.settings.autostart; });
  if (core.package->is_packaged())
    align_task(core, setting);
  else
    align_entry(setting);
}

std::expected<void, std::string> change_autostart(Core& core, bool on) {
  return core.package->is_packaged() ? change_task(core, on) : change_entry(on);
}

}  // namespace brelvano
