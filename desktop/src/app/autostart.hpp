// Starting with the session. A plain installation has an XDG autostart entry that
// starts the program with "--autostart"; a packaged app's startup task stays behind
// PackagedApp. The setting `autostart` records the user's choice.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/package.hpp"

namespace brelvano {

struct Core;

inline constexpr std::string_view AUTOSTART_ARGUMENT = "--autostart";
// How long a caller waits for the startup task's answer (program time).
inline constexpr auto STARTUP_TASK_LIMIT = std::chrono::seconds(15);

// The state's name as the log prints it ("DisabledByUser").
std::string_view startup_state_name(StartupState state);

// $XDG_CONFIG_HOME/autostart/live.brelvano.connect.desktop
std::filesystem::path autostart_entry_path();

// The entry's text for the program at `program`.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program);

// Creates the autostart folder when it is missing; a failure is only logged.
void ensure_autostart_folder();

// The entry switched on (written when its text differs), off (removed), or asked.
std::expected<void, std::string> switch_autostart_entry_on(const std::filesystem::path& program);
std::expected<void, std::string> switch_autostart_entry_off();
std::expected<bool, std::string> autostart_entry_on();

// The startup task, each call waiting at most the scaled limit.
std::expected<StartupState, std::string> startup_task_state(Core& core);
std::expected<StartupState, std::string> switch_startup_task(Core& core, bool on);

// Setup: brings the entry or the task in line with the setting. In a packaged app
// a task that stays off turns the setting off.
void align_autostart(Core& core);

// The system side of switching the setting: success, or the German refusal. The
// caller stores the setting only after success.
std::expected<void, std::string> change_autostart(Core& core, bool on);

}  // namespace brelvano
