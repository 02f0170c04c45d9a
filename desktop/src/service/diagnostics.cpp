/*
 * Builds the diagnostics report from the sources, the watched folders and the stored settings, and
 * posts it to the service. schedule_diagnostics lets only one job wait at a time, using
 * diagnostics_pending; that job sleeps out the spacing, records its own start and sends.
 * send_diagnostics needs a device token, refreshes detection first and records the send time only
 * when the service answers.
 */
#include "service/diagnostics.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/detection.hpp"
#include "pipeline/folders.hpp"
#include "service/api.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace brelvano {
namespace {

// An absent text becomes JSON null rather than a missing key.
rec::Json optional_string_value(const std::optional<std::string>& text) {
  return text ? rec::Json(*text) : rec::Json(nullptr);
}

rec::Json source_entries(Core& core) {
  auto statuses = source_statuses(core);
  rec::Json sources = rec::Json::array();
  // Runs to the shorter of the two lists, so a status list shorter than the sources is never
  // indexed past its end; the extra sources are left out.
  for (std::size_t i = 0; i < std::min(core.sources.size(), statuses.size()); ++i) {
    const Source& source = *core.sources[i];
    sources.push_back({{"id", std::string(source.id())},
                       {"installPath", optional_string_value(statuses[i].install_path)},
                       {"installed", statuses[i].installed},
                       {"label", std::string(source.name())},
                       {"running", statuses[i].running}});
  }
  return sources;
}

// The last diagnostics job's start, the wait until the next may send.
Clock::Duration spacing_wait(Core& core) {
  // With spacing 60 s and the last job started 20 s ago, the wait is 40 s; with none started or
  // over 60 s passed, it is zero, never negative.
  auto last = core.last_diagnostics.copy();
  if (!last) return Clock::Duration::zero();
  auto passed = core.clock->steady_now() - *last;
  return std::max(Clock::Duration::zero(), std::chrono::duration_cast<Clock::Duration>(DIAGNOSTICS_SPACING) - passed);
}

Task<> diagnostics_job(std::shared_ptr<Core> core) {
  co_await sleep(*core->clock, spacing_wait(*core));
  // The flag is cleared before the send, so a transfer during the send schedules another job, and
  // that job waits out the spacing from the start recorded just below.
  core->diagnostics_pending.store(false);
  *core->last_diagnostics.lock() = core->clock->steady_now();
  co_await send_diagnostics(core);
}

}  // namespace

bool diagnostics_due(const std::optional<std::string>& last_report, std::int64_t now_ms) {
  if (!last_report) return true;
  auto last_ms = parse_rfc3339(*last_report);
  if (!last_ms) return true;
  // Integer division drops the remainder: 86,399,999 ms gives 86399 s, not yet due. A last report
  // in the future gives a negative count, also not due.
  std::int64_t seconds = (now_ms - *last_ms) / 1000;
  return seconds >= DIAGNOSTICS_INTERVAL.count();
}

rec::Json build_diagnostics_report(Core& core) {
  rec::Json sources = source_entries(core);

  bool auto_import = core.state.with([](StoreState& s) { return s.settings.auto_import; });
  std::vector<WatchedFolder> folders;
  // Without automatic import the folder list stays empty, so there are neither watched folders nor
  // folder notes.
  if (auto_import)
    for (auto& folder : watched_folders(core))
      if (folder.on) folders.push_back(std::move(folder));
  rec::Json watched = rec::Json::array();
  for (const auto& folder : folders) {
    std::error_code ec;
    watched.push_back({{"builtIn", folder.kind != FolderKind::own},
                       {"exists", std::filesystem::is_directory(folder.path, ec)},
                       {"origin", std::string(rec::word(folder.origin))},
                       {"path", path_text(folder.path)}});
  }

  // The state lock is held from here to the return, so the settings, the stats and the queue size
  // are read together.
  auto state = core.state.lock();
  const Settings& settings = state->settings;
  rec::Json notes = rec::Json::array();
  if (find_myjack(core)) {
    notes.push_back(fmt::format(
        "Vorgang erkennen: {}{}, {} von {} Dokumenten aus einem Vorgang mit Auftrag, {} Reisecontainer gelesen",
        settings.window_auftrag ? "an" : "aus",
        settings.window_auftrag && settings.bridge_restart ? ", Neustart des Buchungsprogramms steht aus" : "",
        settings.stats.window_read, settings.stats.window_looked, settings.stats.containers_sent));
  }
  // A folder's counts become a note only when its key names a folder listed above.
  for (const auto& [key, counts] : settings.folder_stats) {
    bool listed = std::any_of(folders.begin(), folders.end(),
                              [&](const WatchedFolder& f) { return same_path_text(f.path, key); });
    if (listed)
      notes.push_back(fmt::format("{}: {} gesehen, {} erkannt, {} gesendet", key, counts.seen, counts.recognized,
                                  counts.sent));
  }
  return rec::Json{
      {"platform", core.api.device.platform},
      {"arch", core.api.device.arch},
      {"osVersion", optional_string_value(os_long_name())},
      {"appVersion", core.api.device.app_version},
      {"paused", settings.paused},
      {"sources", std::move(sources)},
      {"watchedFolders", std::move(watched)},
      {"counts",
       {{"failed", settings.stats.failed},
        {"pdfSeen", settings.stats.pdf_seen},
        {"pending", state->queue.size()},
        {"recognized", settings.stats.recognized},
        {"sent", settings.stats.sent},
        {"unrecognized", settings.stats.unrecognized}}},
      {"notes", std::move(notes)},
  };
}

Task<> send_diagnostics(std::shared_ptr<Core> core) {
  auto token = device_token(*core);
  // Unpaired: nothing is sent and no time is recorded.
  if (!token) co_return;
  co_await refresh_detection(core, false);
  auto request = build_request(core->api, "POST", "/diagnostics", token);
  set_json_body(request, rec::dump_sorted(build_diagnostics_report(*core)));
  auto answer = co_await send_and_read_value(core, std::move(request));
  // last_diagnostics_at stays as it was, so the status poll still finds a report due.
  if (!answer) {
    log::to("diagnostics").info("diagnostics not sent: {}", error_text(answer.error()));
    co_return;
  }
  auto state = core->state.lock();
  state->settings.last_diagnostics_at = format_rfc3339(core->clock->now_ms());
  save_settings(*state);
}

void schedule_diagnostics(std::shared_ptr<Core> core) {
  // exchange returns the earlier value: while a job waits, further calls return here and share
  // that job.
  if (core->diagnostics_pending.exchange(true)) return;
  auto runtime = core->runtime;
  runtime->spawn("diagnostics", diagnostics_job(std::move(core)));
}

}  // namespace brelvano
