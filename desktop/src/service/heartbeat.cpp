#include "service/heartbeat.hpp"

#include <algorithm>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/lists.hpp"
#include "app/snapshot.hpp"
#include "app/updater.hpp"
#include "pipeline/watcher.hpp"
#include "service/api.hpp"
#include "service/diagnostics.hpp"
#include "support/log.hpp"
#include "window_auftrag/bridge_switch.hpp"

namespace brelvano {
namespace {

struct MergeNotes {
  bool markers_changed = false;
  bool auto_import_changed = false;
};

// Merges the answer into the settings and writes them; none when the token the poll
// used is no longer the one held (an unpairing or a new pairing while the answer was
// on its way), so an old agency never comes back.
std::optional<MergeNotes> merge_status(Core& core, const std::string& used_token, const StatusResponse& answer) {
  auto state = core.state.lock();
  // Checked under the main lock: forgetting the pairing drops the token before it
  // takes this lock to clear the settings.
  if (device_token(core) != used_token) return std::nullopt;
  Settings& settings = state->settings;
  MergeNotes notes;
  if (answer.agency) settings.agency = answer.agency;
  if (answer.device) {
    if (settings.device)
      settings.device->name = answer.device->name;
    else
      settings.device = Device{std::nullopt, answer.device->name};
  }
  // An answer without the agency's own identifiers would blind the recognition.
  if (!answer.markers.agency.empty() && answer.markers != settings.markers) {
    settings.markers = answer.markers;
    notes.markers_changed = true;
  }
  if (answer.limits.max_file_bytes)
    settings.max_file_bytes = std::clamp(*answer.limits.max_file_bytes, MAX_FILE_BYTES_MIN, MAX_FILE_BYTES_MAX);
  if (answer.auto_import && *answer.auto_import != settings.auto_import) {
    settings.auto_import = *answer.auto_import;
    notes.auto_import_changed = true;
  }
  save_settings(*state);
  return notes;
}

bool status_is_fresh(Core& core) {
  auto last = core.last_status_ok.copy();
  return last && core.clock->steady_now() - *last < STATUS_FRESH;
}

// After the agency switched automatic import: the bridge switch, then a report.
Task<> core_task(std::shared_ptr<Core> core) {
  co_await sync_access_bridge(core);
  co_await send_diagnostics(core);
}

}  // namespace

Task<PollResult> poll_status(std::shared_ptr<Core> core) {
  auto token = device_token(*core);
  if (!token) co_return PollResult::unpaired;
  auto answer = co_await send_and_read<StatusResponse>(core, build_request(core->api, "GET", "/status", token));
  if (!answer) {
    const ApiError& error = answer.error();
    if (error.kind == ApiErrorKind::unauthorized) {
      on_token_rejected(*core, *token);
      co_return PollResult::unpaired;
    }
    if (error.kind == ApiErrorKind::forbidden) {
      log::to("heartbeat").warn("status: {}", error_text(error));
      set_online(*core, true);
      co_return PollResult::polled;
    }
    if (error.kind == ApiErrorKind::offline) note_failed_poll(*core);
    co_return PollResult::retry;
  }

  auto answered = core->clock->steady_now();
  auto notes = merge_status(*core, *token, *answer);
  if (!notes) {
    log::to("heartbeat").info("status answer dropped: the pairing changed while it was on its way");
    co_return PollResult::unpaired;
  }
  *core->last_status_ok.lock() = answered;
  if (notes->markers_changed) clear_session_hashes(*core);
  if (notes->auto_import_changed) {
    bool on = core->state.with([](StoreState& s) { return s.settings.auto_import; });
    log::to("core").info("automatic import switched {} by the agency", on ? "on" : "off");
    restart_watcher(*core);
    core->runtime->spawn("core_task", core_task(core));
    publish_state(*core);
  }
  if (answer->latest_version && is_newer_version(*answer->latest_version, APP_VERSION)) core->update_wake.raise();
  publish_state(*core);
  set_online(*core, true);
  auto last_report = core->state.with([](StoreState& s) { return s.settings.last_diagnostics_at; });
  if (diagnostics_due(last_report, core->clock->now_ms())) co_await send_diagnostics(core);
  co_return PollResult::polled;
}

Task<> heartbeat_loop(std::shared_ptr<Core> core) {
  std::uint32_t failures = 0;
  for (;;) {
    // While reachable and paired, a wake-up within a minute of a good poll polls nothing.
    if (core->online.load() && status_is_fresh(*core) && is_paired(*core)) {
      failures = 0;
      co_await core->heartbeat_wake.wait_for(core->clock->real(HEARTBEAT_INTERVAL));
      continue;
    }
    PollResult result = co_await poll_status(core);
    if (result == PollResult::polled) {
      failures = 0;
      co_await core->heartbeat_wake.wait_for(core->clock->real(HEARTBEAT_INTERVAL));
    } else if (result == PollResult::retry) {
      auto wait = retry_wait(failures);
      if (failures < UINT32_MAX) ++failures;
      co_await core->heartbeat_wake.wait_for(core->clock->real(wait));
    } else {
      co_await core->heartbeat_wake.wait();
    }
  }
}

std::chrono::seconds retry_wait(std::uint32_t failures_before) {
  auto shifted = HEARTBEAT_RETRY_BASE * (1LL << std::min<std::uint32_t>(failures_before, 8));
  return std::min<std::chrono::seconds>(shifted, HEARTBEAT_RETRY_CAP);
}

}  // namespace brelvano
