/*
 * Runs the background update cycle. updater_loop wakes every 30 seconds and lets plan_cycle and
 * schedule_after_check decide when to check. check_and_stage_update fetches the feed, downloads
 * the package beside update.bin and records it in core.staged_update. Once the state is ready,
 * install_when_quiet waits for a quiet moment and the send permit, then install_staged rechecks
 * the package hash, writes the program and restarts. set_update_state moves the state shown to the
 * pages, while the settings installing_update and failed_update carry an installation across the
 * restart for settle_installing_update to judge.
 */
#include "app/updater.hpp"

#include <algorithm>
#include <charconv>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/main_window.hpp"
#include "app/self_update.hpp"
#include "app/snapshot.hpp"
#include "app/store.hpp"
#include "pipeline/watcher.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

spdlog::logger& updater_log() { return log::to("updater"); }

fs::path package_file(const Core& core) { return core.data_dir / "update.bin"; }

// Clears the running flag when the check ends, on every path.
struct CheckRunning {
  std::atomic<bool>& flag;
  // The guard lives in the frame of check_and_stage_update, so the flag drops only after the
  // awaited check has finished or thrown.
  ~CheckRunning() { flag.store(false); }
};

// The parser's complaint about a URL; none when it is one.
std::optional<std::string> url_error(const std::string& url) {
  // libcurl's URL API is used only to learn whether the library accepts the text as a URL; the
  // handle is freed before the code is turned into text.
  CURLU* parsed = curl_url();
  if (!parsed) return std::string("out of memory");
  CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (code == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(code));
}

// A failed check or download leaves a staged package ready.
std::expected<void, std::string> fall_back(Core& core, std::string failure) {
  auto staged = core.staged_update.with([](std::optional<StagedUpdate>& slot) {
    return slot ? std::optional<std::string>(slot->offer.version) : std::nullopt;
  });
  // A staged package survives a failed check: with 1.4 staged and a check for 1.5 failing, the
  // state returns to ready with 1.4 rather than idle.
  if (staged)
    set_update_state(core, UpdateState::ready, staged);
  else
    set_update_state(core, UpdateState::idle, std::nullopt);
  // The failure is passed on in both cases, so callers still log it and schedule the shorter
  // retry.
  return std::unexpected(std::move(failure));
}

// The checked download becomes update.bin; the rename is flushed with its folder.
std::expected<void, std::string> keep_package(const fs::path& downloaded, const fs::path& file) {
  std::error_code ec;
  // The rename replaces update.bin in one step, so an earlier staged package is either kept whole
  // or replaced by the new one. On failure the temporary file is removed and the old package
  // stays.
  fs::rename(downloaded, file, ec);
  if (ec) {
    fs::remove(downloaded, ec);
    return std::unexpected(fmt::format("cannot write update.bin: {}", ec.message()));
  }
  // Syncing the folder makes the rename itself durable; a folder that cannot be opened is not
  // treated as a failure.
  int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

// Order: check, stop if nothing is new, skip a remembered failed version unless manual, download
// to update.bin.tmp, move it into place, then record the staged offer. Each failure goes through
// fall_back.
Task<std::expected<void, std::string>> check_and_stage(std::shared_ptr<Core> core, bool manual,
                                                       std::optional<std::string> staged_version) {
  auto checked = co_await check_for_update(core);
  if (!checked) co_return fall_back(*core, std::move(checked.error()));
  // A feed with no newer version counts as success.
  if (!*checked) co_return std::expected<void, std::string>();
  UpdateOffer offer = std::move(**checked);
  // With a package already staged, only an offer newer than it is downloaded; staged 1.4.0 and
  // offered 1.4.0 stops here.
  if (staged_version && !is_newer_version(offer.version, *staged_version)) co_return std::expected<void, std::string>();

  auto failed = core->state.with([](StoreState& state) { return state.settings.failed_update; });
  // failed_update is written by settle_installing_update and install_when_quiet; a manual check
  // downloads that version again.
  if (!manual && failed == offer.version) {
    updater_log().info("update {} failed to install before, waiting for a newer one", offer.version);
    co_return std::expected<void, std::string>();
  }
  updater_log().info("update {} available, downloading", offer.version);
  set_update_state(*core, UpdateState::downloading, offer.version);

  // Downloaded beside update.bin, so a staged package stays whole until the new one
  // has passed its checks.
  fs::path downloaded = package_file(*core);
  downloaded += ".tmp";
  // download_update yields the SHA-256 of the bytes it checked, kept so install_staged can detect
  // a file that changed since.
  auto sha256 = co_await download_update(core, offer, downloaded);
  if (!sha256) co_return fall_back(*core, std::move(sha256.error()));
  auto keep = [downloaded, file = package_file(*core)] { return keep_package(downloaded, file); };
  // The rename and folder sync run on the blocking pool, so the coroutine's thread is not held by
  // file I/O.
  auto kept = co_await run_blocking(core->runtime->blocking_pool(), std::move(keep));
  if (!kept) co_return fall_back(*core, std::move(kept.error()));
  // The slot is set only after update.bin holds the new bytes, so the recorded hash describes the
  // file just moved into place.
  core->staged_update.with([&](std::optional<StagedUpdate>& slot) { slot = StagedUpdate{offer, *sha256}; });
  set_update_state(*core, UpdateState::ready, offer.version);
  updater_log().info("update {} ready, installing at the next quiet moment", offer.version);
  co_return std::expected<void, std::string>();
}

// Quiet means nothing is busy and either there is no main window or it has been unused for at
// least WINDOW_IDLE_BEFORE_INSTALL. For example, last use at 0 and now at 1,800,000 ms qualifies.
bool is_quiet(Core& core, std::int64_t now) {
  if (is_busy(core)) return false;
  return !main_window_exists(*core.app) || now - core.last_window_use.load() >= WINDOW_IDLE_BEFORE_INSTALL;
}

// The staged package mapped and checked against what was verified at download.
std::expected<MappedFile, std::string> map_package(const fs::path& file, const std::string& sha256) {
  // MappedFile::open gives an error, an empty optional for a missing file, or the mapping. The
  // hash is recomputed over the mapped bytes and compared as hex text.
  auto package = MappedFile::open(file);
  if (!package) return std::unexpected(package.error());
  if (!*package) return std::unexpected(std::string("update.bin is missing"));
  if (sha256_hex((*package)->bytes()) != sha256) return std::unexpected(std::string("update.bin changed after its check"));
  return std::move(**package);
}

// Errors are ignored, since a missing file is the wanted result.
void remove_package(const Core& core) {
  std::error_code ec;
  fs::remove(package_file(core), ec);
}

// Steps that end in the restart; a failure text when they do not get there.
Task<std::expected<void, std::string>> install_staged(std::shared_ptr<Core> core) {
  // The slot is emptied first, so a second install attempt finds nothing staged, also after this
  // one fails.
  auto staged = core->staged_update.with([](std::optional<StagedUpdate>& slot) { return std::exchange(slot, {}); });
  if (!staged) co_return std::unexpected(std::string("nothing staged"));
  auto map = [file = package_file(*core), sha256 = staged->sha256] { return map_package(file, sha256); };
  auto package = co_await run_blocking(core->runtime->blocking_pool(), std::move(map));
  if (!package) co_return std::unexpected(std::move(package.error()));

  // Saved before the program is written, so after the restart settle_installing_update finds
  // installing_update and can judge whether the new version runs.
  core->state.with([&](StoreState& state) {
    state.settings.resume_hidden = true;
    state.settings.installing_update = staged->offer.version;
    save_settings(state);
  });
  updater_log().info("installing update {}", staged->offer.version);
  auto install = [program = core->program_file, bytes = package->bytes()] { return install_program(program, bytes); };
  auto installed = co_await run_blocking(core->runtime->blocking_pool(), std::move(install));
  // A failure here leaves installing_update set; install_when_quiet turns it into failed_update.
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  remove_package(*core);
  // The restart's own result becomes the task's result; on success install_when_quiet returns true
  // and the loop ends.
  co_return core->app->restart(core->program_file);
}

}  // namespace

// Trace for "v1.2.3-beta": trim, drop the "v", read 1, 2 and 3, then stop after three numbers, so
// the suffix is never read. "1..2" yields an empty part and none. "1.2a" also fails, because
// from_chars must consume the whole part.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  text = trim_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  for (;;) {
    std::size_t end = text.find_first_of(".-+");
    std::string_view part = text.substr(0, end);
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint64_t number = 0;
    auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc() || stop != part.data() + part.size()) return std::nullopt;
    numbers.push_back(number);
    // A text with fewer parts ends at its last one: "2.5" gives [2, 5].
    if (end == std::string_view::npos || numbers.size() == 3) return numbers;
    text.remove_prefix(end + 1);
  }
}

bool is_newer_version(std::string_view a, std::string_view b) {
  auto first = parse_version(a);
  auto second = parse_version(b);
  // The vectors compare element by element: [1, 10, 0] is newer than [1, 9, 7].
  return first && second && *first > *second;
}

Task<> updater_loop(std::shared_ptr<Core> core) {
  // Runs once before the first wait, so a failed installation is remembered before any check could
  // download that version again.
  settle_installing_update(*core);
  UpdateSchedule schedule = start_schedule(core->clock->now_ms());
  for (;;) {
    // Each wait lasts up to UPDATE_CYCLE or until update_wake is raised; woken lets plan_cycle
    // bring the check forward.
    bool woken = co_await core->update_wake.wait_for(core->clock->real(UPDATE_CYCLE));
    CycleDecision decision = plan_cycle(schedule, woken, core->clock->now_ms(), update_jitter());
    if (decision.standby) {
      updater_log().info("woke from standby, looking for updates soon");
      core->heartbeat_wake.raise();
    }
    if (decision.check) {
      auto checked = co_await check_and_stage_update(core, false);
      if (!checked) updater_log().info("update check: {}", checked.error());
      // A failed check schedules the shorter retry interval; the check's result is used only for
      // this and the log.
      schedule_after_check(schedule, core->clock->now_ms(), !checked, update_jitter());
    }
    // Installing is tried on every cycle while ready, so a moment that was not quiet is tried
    // again 30 seconds later.
    if (update_status(*core).state != UpdateState::ready) continue;
    bool restarted = co_await install_when_quiet(core);
    if (restarted) co_return;
  }
}

Task<std::expected<void, std::string>> check_and_stage_update(std::shared_ptr<Core> core, bool manual) {
  UpdateInfo info = update_status(*core);
  // A download already running counts as done, and the caller gets success.
  if (info.state == UpdateState::downloading) co_return std::expected<void, std::string>();
  // exchange tests and sets in one step, so only one check runs at a time; a second caller returns
  // success without checking.
  if (core->update_check_running.exchange(true)) co_return std::expected<void, std::string>();
  CheckRunning running{core->update_check_running};
  // In the shown calls, info.version is the staged version while ready and none while idle.
  co_return co_await check_and_stage(core, manual, info.version);
}

Task<std::expected<std::optional<UpdateOffer>, std::string>> check_for_update(std::shared_ptr<Core> core) {
  std::string feed = fmt::format("{}/connect/latest.json", core->api.base_url);
  // The URL is checked before any request, so a bad base_url becomes a failure text instead.
  if (auto error = url_error(feed)) co_return std::unexpected(fmt::format("bad update URL: {}", *error));
  co_return co_await fetch_update_offer(core, feed);
}

void set_update_state(Core& core, UpdateState state, std::optional<std::string> version) {
  core.update.with([&](UpdateInfo& info) {
    info.state = state;
    info.version = std::move(version);
  });
  publish_state(core);
}

bool is_busy(Core& core) {
  if (core.in_progress.load() != 0) return true;
  if (core.booking.with([](Booking& booking) { return booking.sending; })) return true;
  return pending_file_count(core) != 0;
}

bool main_window_exists(AppHandle& app) { return app.window_exists(MAIN_WINDOW); }

void settle_installing_update(Core& core) {
  std::optional<std::string> failed;
  bool settled = core.state.with([&](StoreState& state) {
    // installing_update is cleared whenever it was set, so each installation is judged once.
    auto installing = std::exchange(state.settings.installing_update, std::nullopt);
    if (!installing) return false;
    // Installing "1.4.0" while APP_VERSION is "1.3.2" is newer, so the install did not take. With
    // APP_VERSION "1.4.0", failed stays none and clears an older failed_update. An unreadable
    // version counts as taken.
    if (is_newer_version(*installing, APP_VERSION)) failed = installing;
    state.settings.failed_update = failed;
    save_settings(state);
    return true;
  });
  if (settled && failed) updater_log().warn("the update to {} did not install, {} runs again", *failed, APP_VERSION);
}

UpdateSchedule start_schedule(std::int64_t now) {
  UpdateSchedule schedule;
  // The first check comes FIRST_CHECK_AFTER, one minute, after the start.
  schedule.next_check = now + FIRST_CHECK_AFTER;
  schedule.last_tick = now;
  return schedule;
}

CycleDecision plan_cycle(UpdateSchedule& schedule, bool woken, std::int64_t now, std::uint64_t jitter) {
  // spread maps the jitter into [0, range): jitter 1,234,567 with range 60,000 gives 34,567.
  auto spread = [jitter](std::int64_t range) { return static_cast<std::int64_t>(jitter % static_cast<std::uint64_t>(range)); };
  if (woken) {
    // A wake-up brings the check forward, but never closer than 5 minutes to the last.
    std::int64_t earliest = schedule.ran_check ? std::max(schedule.last_check + WAKE_MIN_GAP, now) : now;
    schedule.next_check = std::min(schedule.next_check, earliest);
  }
  // The gap between cycles is normally about 30,000 ms; more than STANDBY_GAP, 180,000, means the
  // wait was suspended.
  std::int64_t gap = now - schedule.last_tick;
  schedule.last_tick = now;
  CycleDecision decision;
  decision.standby = gap > STANDBY_GAP;
  if (decision.standby)
    schedule.next_check = std::min(schedule.next_check, now + AFTER_STANDBY + spread(AFTER_STANDBY_SPREAD));
  // A next_check more than LONGEST_WAIT (70 minutes) ahead is reset to a fresh 60 to 70 minutes
  // from now.
  if (schedule.next_check > now + LONGEST_WAIT)
    schedule.next_check = now + CHECK_INTERVAL + spread(CHECK_INTERVAL_SPREAD);
  decision.check = now >= schedule.next_check;
  return decision;
}

void schedule_after_check(UpdateSchedule& schedule, std::int64_t now, bool failed, std::uint64_t jitter) {
  schedule.ran_check = true;
  schedule.last_check = now;
  auto [base, range] = failed ? std::pair(RETRY_INTERVAL, RETRY_INTERVAL_SPREAD)
                              : std::pair(CHECK_INTERVAL, CHECK_INTERVAL_SPREAD);
  // Success gives 60 to 70 minutes and failure 10 to 11. A failure at now 0 with jitter 90,000
  // gives 600,000 + 30,000.
  schedule.next_check = now + base + static_cast<std::int64_t>(jitter % static_cast<std::uint64_t>(range));
}

std::uint64_t update_jitter() {
  unsigned __int128 value = 0;
  // Each non-hyphen character is read as a hex digit, '0' to '9' or 'a' to 'f'; 32 digits fit the
  // 128-bit value.
  for (char c : new_uuid()) {
    if (c == '-') continue;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // The remainder is below 2^63 − 1, so the result also fits a signed 64-bit value.
  return static_cast<std::uint64_t>(value % ((static_cast<unsigned __int128>(1) << 63) - 1));
}

Task<bool> install_when_quiet(std::shared_ptr<Core> core) {
  std::int64_t now = core->clock->now_ms();
  // The first test avoids taking the permit when the moment is plainly not quiet.
  if (!is_quiet(*core, now)) co_return false;
  // The same permit serialises the uploads: never install in the middle of one.
  auto permit = core->send_lock.try_acquire();
  // Quietness is tested again with the permit held, since an upload may have begun before it was
  // acquired.
  if (!permit || !is_quiet(*core, now)) co_return false;
  if (main_window_exists(*core->app))
    updater_log().info("installing the update with the window unused for {} minutes",
                  std::max<std::int64_t>(now - core->last_window_use.load(), 0) / 60'000);

  auto installed = co_await install_staged(core);
  if (installed) co_return true;
  updater_log().error("update install failed: {}", installed.error());
  core->state.with([](StoreState& state) {
    state.settings.resume_hidden = false;
    // The version being installed is remembered as failed, so automatic checks skip it until a
    // newer one appears. Clearing installing_update keeps the next start from judging it again.
    state.settings.failed_update = std::exchange(state.settings.installing_update, std::nullopt);
    save_settings(state);
  });
  // The package is removed and the state made idle, because install_staged already emptied the
  // staged slot.
  remove_package(*core);
  set_update_state(*core, UpdateState::idle, std::nullopt);
  co_return false;
}

}  // namespace brelvano
