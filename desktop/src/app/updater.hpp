// The background updater: it looks for a newer version about once an hour (10 to 11
// minutes after a check that failed), downloads and checks the package ahead of time,
// and installs it only at a quiet moment (no document in work, the main window unused
// for half an hour), restarting without a window. A version whose installation did not
// take is not fetched again by itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct Core;
class AppHandle;

enum class UpdateState : std::uint8_t { idle, downloading, ready };

// What the updater reports to the pages.
struct UpdateInfo {
  std::optional<std::string> version;
  UpdateState state = UpdateState::idle;
  bool operator==(const UpdateInfo&) const = default;
};

// A newer version as the feed offers it for this platform.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the package: the new program file
  std::string signature;  // base64 of its minisign signature file
  bool operator==(const UpdateOffer&) const = default;
};

// The offer whose package lies in update.bin, with the SHA-256 of the bytes that
// passed the signature check; the file is checked against it before installing.
struct StagedUpdate {
  UpdateOffer offer;
  std::string sha256;
};

// Times in milliseconds since the Unix epoch, on the program's clock.
inline constexpr std::chrono::seconds UPDATE_CYCLE{30};
inline constexpr std::int64_t FIRST_CHECK_AFTER = 60'000;
inline constexpr std::int64_t WAKE_MIN_GAP = 300'000;
inline constexpr std::int64_t STANDBY_GAP = 180'000;
inline constexpr std::int64_t AFTER_STANDBY = 120'000;
inline constexpr std::int64_t AFTER_STANDBY_SPREAD = 60'000;
inline constexpr std::int64_t CHECK_INTERVAL = 3'600'000;
inline constexpr std::int64_t CHECK_INTERVAL_SPREAD = 600'000;
inline constexpr std::int64_t RETRY_INTERVAL = 600'000;
inline constexpr std::int64_t RETRY_INTERVAL_SPREAD = 60'000;
inline constexpr std::int64_t LONGEST_WAIT = 4'200'000;  // a later check means the wall clock went back
inline constexpr std::int64_t WINDOW_IDLE_BEFORE_INSTALL = 1'800'000;

// The loop's own state between cycles.
struct UpdateSchedule {
  std::int64_t next_check = 0;
  std::int64_t last_check = 0;
  bool ran_check = false;
  std::int64_t last_tick = 0;
};

struct CycleDecision {
  bool standby = false;  // the wait took far longer than asked: the computer slept
  bool check = false;
};

// A version text as up to three numbers: blanks around it and leading "v" dropped,
// split at ".", "-" and "+", the first three parts read; none when one is unreadable.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// a is newer than b; false when either cannot be read.
bool is_newer_version(std::string_view a, std::string_view b);

// Runs until the process ends (or, in tests, until a restart was handed to the shell).
Task<> updater_loop(std::shared_ptr<Core> core);

// Looks for a newer version and stages its package; `manual` also fetches a version
// that failed to install before. Logs its progress, not its failure.
Task<std::expected<void, std::string>> check_and_stage_update(std::shared_ptr<Core> core, bool manual);

// Asks the feed on the service's host: a failure text, none, or a newer version.
Task<std::expected<std::optional<UpdateOffer>, std::string>> check_for_update(std::shared_ptr<Core> core);

void set_update_state(Core& core, UpdateState state, std::optional<std::string> version);

// A document is being examined or uploaded, a manual trip is being sent, or the
// watcher has files waiting to settle.
bool is_busy(Core& core);
bool main_window_exists(AppHandle& app);

// The start: an installation begun before the restart either took (the running
// version is not older) or is remembered as failed.
void settle_installing_update(Core& core);

UpdateSchedule start_schedule(std::int64_t now);
// One cycle's schedule after its wait; `jitter` spreads the times it sets.
CycleDecision plan_cycle(UpdateSchedule& schedule, bool woken, std::int64_t now, std::uint64_t jitter);
void schedule_after_check(UpdateSchedule& schedule, std::int64_t now, bool failed, std::uint64_t jitter);
// A fresh random number for the spread of one time.
std::uint64_t update_jitter();

// Installs the staged package when the moment is quiet and no upload holds the send
// permit. True when the restart was handed to the shell (which does not come back).
Task<bool> install_when_quiet(std::shared_ptr<Core> core);

}  // namespace brelvano

namespace brelvano::rec {
template <>
struct Words<UpdateState> {
  static constexpr std::array list{std::string_view("idle"), std::string_view("downloading"),
                                   std::string_view("ready")};
};
template <>
struct Fields<UpdateInfo> {
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr auto list = std::tuple{field("state", &UpdateInfo::state), field("version", &UpdateInfo::version)};
};
}  // namespace brelvano::rec
