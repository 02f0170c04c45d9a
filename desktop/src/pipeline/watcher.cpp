#include "pipeline/watcher.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/core.hpp"
#include "pipeline/file_names.hpp"
#include "pipeline/intake.hpp"
#include "platform/file_info.hpp"
#include "support/debug_text.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "window_auftrag/bridge_switch.hpp"
#include "window_auftrag/reader_requests.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

spdlog::logger& watch_log() { return log::to("watcher"); }

struct PathHash {
  std::size_t operator()(const fs::path& path) const noexcept { return fs::hash_value(path); }
};

// (size, last write) as the loop saw them at its previous pass.
using FileLook = std::pair<std::uint64_t, std::int64_t>;

struct PendingFile {
  Clock::Instant first_seen;
  Clock::Instant last_event;
  std::optional<FileLook> last_look;
  FolderOrigin origin;
};

struct SettledFile {
  fs::path path;
  FolderOrigin origin;
};

// The watch loop's own state; only the loop touches the map.
struct LoopState {
  std::shared_ptr<Core> core;
  std::shared_ptr<WatchLinks> links;
  std::unordered_map<fs::path, PendingFile, PathHash> pending;
  std::shared_ptr<std::atomic<bool>> rewatch_pending = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> rescan_pending = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> rescan_remember = std::make_shared<std::atomic<bool>>(false);
  // The widest window asked for since the last rescan job took it, in ms.
  std::shared_ptr<std::atomic<std::int64_t>> rescan_window = std::make_shared<std::atomic<std::int64_t>>(0);
};

bool is_existing_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The path's components without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Whether `prefix` is `path` or one of its ancestors, component by component.
bool begins_with(const fs::path& path, const fs::path& prefix) {
  auto whole = components(path);
  auto head = components(prefix);
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

struct RecentPdf {
  fs::path path;
  std::int64_t file_time = 0;
};

// The PDFs of a folder written in the last `window`.
std::vector<RecentPdf> recent_pdfs(const ActiveFolder& folder, std::int64_t now_ms, std::chrono::milliseconds window) {
  std::vector<RecentPdf> found;
  const std::int64_t window_ms = window.count();
  std::error_code ec;
  for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_pdf_path(path)) continue;
    auto info = file_info(path);
    if (!info) continue;
    std::int64_t file_time = file_time_ms(info->modified_ns);
    std::int64_t age = now_ms - file_time;
    if (age >= 0 && age < window_ms) found.push_back({path, file_time});
  }
  return found;
}

// Fed to the loop as if they had just arrived.
void feed(Channel<FolderEvent>& events, const std::vector<RecentPdf>& pdfs, FolderOrigin origin) {
  for (const auto& pdf : pdfs) events.send({FolderEvent::Kind::file, pdf.path, origin});
}

// How far back a look must go to reach `since` (RFC 3339 as stored): at most
// RESUME_LOOK_LIMIT, and that when `since` cannot be read.
std::chrono::milliseconds look_back_to(const Clock& clock, const std::string& since) {
  auto began = parse_rfc3339(since);
  if (!began) return RESUME_LOOK_LIMIT;
  // Whole seconds as stored: a second more, so nothing written in that second is missed.
  auto back = std::chrono::milliseconds(clock.now_ms() - *began) + std::chrono::seconds(1);
  return std::clamp<std::chrono::milliseconds>(back, std::chrono::milliseconds(0), RESUME_LOOK_LIMIT);
}

// Looks for the PDFs written in the last `window`, and back to the oldest document the
// program failed to take in for a reason of its own: what that finds is tried again
// until it is taken in.
void look_back(Core& core, WatchLinks& links, std::chrono::milliseconds window) {
  auto failed_since = core.state.with([](StoreState& s) { return s.settings.intake_failed_since; });
  if (failed_since) window = std::max(window, look_back_to(*core.clock, *failed_since));
  links.events.send({FolderEvent::Kind::rescan, {}, {}, window, failed_since.has_value()});
}

Clock::Duration retry_wait(unsigned tries) {
  Clock::Duration wait = RETRY_FIRST;
  for (unsigned i = 0; i < tries && wait < RETRY_LONGEST; ++i) wait *= 2;
  return std::min<Clock::Duration>(wait, RETRY_LONGEST);
}

// Keeps the oldest last write of what is to be tried again in the settings, for the
// look at the next start. The caller holds the list.
void keep_failed_since(Core& core, const FailedIntakes& failed) {
  std::optional<std::int64_t> oldest = failed.earlier_run;
  for (const auto& [path, intake] : failed.paths)
    oldest = std::min(oldest.value_or(intake.file_time), intake.file_time);
  std::optional<std::string> since;
  if (oldest) since = format_rfc3339(*oldest);
  auto state = core.state.lock();
  if (state->settings.intake_failed_since == since) return;
  state->settings.intake_failed_since = std::move(since);
  save_settings(*state);
}

// Remembers the file as failed, the first try again RETRY_FIRST from now; a file
// remembered already keeps its time. The caller holds the list.
void add_failed(const Clock& clock, FailedIntakes& failed, const fs::path& path, FolderOrigin origin,
                std::int64_t file_time) {
  auto [entry, added] =
      failed.paths.try_emplace(path, FailedIntake{origin, file_time, 0, clock.steady_now() + RETRY_FIRST});
  if (!added) entry->second.file_time = file_time;
}

void forget_failed(Core& core, WatchLinks& links, const fs::path& path) {
  auto failed = links.failed.lock();
  if (failed->paths.erase(path)) keep_failed_since(core, *failed);
}

// Puts what is due to be tried again among the pending files; the time of the next
// try after that, if any.
std::optional<Clock::Instant> feed_due_retries(LoopState& loop, Clock::Instant now) {
  auto failed = loop.links->failed.lock();
  std::optional<Clock::Instant> next;
  for (auto& [path, intake] : failed->paths) {
    if (intake.due <= now) {
      intake.tries += 1;
      intake.due = now + retry_wait(intake.tries);
      loop.pending.try_emplace(path, PendingFile{now, now, std::nullopt, intake.origin});
    }
    next = std::min(next.value_or(intake.due), intake.due);
  }
  return next;
}

// The running watcher's links to its loop; none before the intake started.
std::shared_ptr<WatchLinks> watch_links(Core& core) {
  return core.watcher.with([](std::shared_ptr<FolderWatcher>& watcher) { return watcher ? watcher->links : nullptr; });
}

// Where a missing folder may appear: its own path and, through the canonical path of
// its nearest existing ancestor, the path the notifier will report.
void add_missing(std::vector<fs::path>& missing, const fs::path& folder) {
  missing.push_back(folder);
  for (fs::path ancestor = folder.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
    if (is_existing_directory(ancestor)) {
      std::error_code ec;
      fs::path canonical = fs::canonical(ancestor, ec);
      if (!ec) {
        fs::path seen = canonical / folder.lexically_relative(ancestor);
        if (!same_components(seen, folder)) missing.push_back(seen);
      }
      return;
    }
    if (ancestor == ancestor.parent_path()) return;
  }
}

Task<> rewatch_job(std::shared_ptr<Core> core, std::shared_ptr<WatchLinks> links,
                   std::shared_ptr<std::atomic<bool>> rewatch_pending) {
  co_await sleep(*core->clock, REWATCH_DELAY);
  rewatch_pending->store(false);
  auto job = [core, links] {
    if (links->watch_lost.exchange(false))
      restart_watcher(*core);
    else
      rewatch_if_changed(*core);
  };
  co_await run_blocking(core->runtime->blocking_pool(), std::move(job));
}

Task<> rescan_job(std::shared_ptr<Core> core, std::shared_ptr<WatchLinks> links,
                  std::shared_ptr<std::atomic<bool>> rescan_pending,
                  std::shared_ptr<std::atomic<std::int64_t>> rescan_window,
                  std::shared_ptr<std::atomic<bool>> rescan_remember) {
  // Cleared first: changes lost while this job lists the folders need another look.
  rescan_pending->store(false);
  std::chrono::milliseconds window(rescan_window->exchange(0));
  bool remember = rescan_remember->exchange(false);
  auto job = [core, links, window, remember] {
    auto folders = core->watcher.with([](std::shared_ptr<FolderWatcher>& watcher) {
      return watcher ? watcher->watched : std::vector<ActiveFolder>{};
    });
    auto now = core->clock->now_ms();
    for (const auto& folder : folders) {
      auto found = recent_pdfs(folder, now, window);
      if (remember) {
        auto failed = links->failed.lock();
        for (const auto& pdf : found) add_failed(*core->clock, *failed, pdf.path, folder.origin, pdf.file_time);
      }
      feed(links->events, found, folder.origin);
    }
    if (remember && !folders.empty()) {
      // From now on the list itself holds what an earlier run left to take in. (While
      // nothing is watched, as in a pause, the look found nothing: it comes again.)
      auto failed = links->failed.lock();
      failed->earlier_run.reset();
      keep_failed_since(*core, *failed);
    }
  };
  co_await run_blocking(core->runtime->blocking_pool(), std::move(job));
}

void handle_folder_event(LoopState& loop, FolderEvent event, Clock::Instant now) {
  switch (event.kind) {
    case FolderEvent::Kind::recheck:
      // Rechecks that arrive while a job waits are merged into it.
      if (!loop.rewatch_pending->exchange(true))
        loop.core->runtime->spawn("rewatch", rewatch_job(loop.core, loop.links, loop.rewatch_pending));
      return;
    case FolderEvent::Kind::rescan: {
      // Looks asked for while a job waits are merged into it, with the widest window.
      std::int64_t window = event.window.count();
      std::int64_t widest = loop.rescan_window->load();
      while (widest < window && !loop.rescan_window->compare_exchange_weak(widest, window)) {
      }
      if (event.remember) loop.rescan_remember->store(true);
      if (!loop.rescan_pending->exchange(true))
        loop.core->runtime->spawn("rescan", rescan_job(loop.core, loop.links, loop.rescan_pending, loop.rescan_window,
                                                       loop.rescan_remember));
      return;
    }
    case FolderEvent::Kind::retry:
      return;  // the pass that follows looks at the new time
    case FolderEvent::Kind::file:
      break;
  }
  if (auto known = loop.pending.find(event.path); known != loop.pending.end()) {
    known->second.last_event = now;
    return;
  }
  if (event.origin == FolderOrigin::myjack_temp && wants_window_auftrag(*loop.core))
    note_recent_export(*loop.core->window_reader, event.path);
  loop.pending.emplace(std::move(event.path), PendingFile{now, now, std::nullopt, event.origin});
}

// Drops what vanished, turned into a folder or a link, or never settled; returns
// the files that have stopped changing.
std::vector<SettledFile> examine_pending(LoopState& loop, Clock::Instant now) {
  std::vector<SettledFile> settled;
  for (auto it = loop.pending.begin(); it != loop.pending.end();) {
    auto& [path, file] = *it;
    auto info = file_info(path);
    if (!info || info->type == fs::file_type::directory || info->type == fs::file_type::symlink ||
        now - file.first_seen > PENDING_LIMIT) {
      forget_failed(*loop.core, *loop.links, path);  // nothing left to take in
      it = loop.pending.erase(it);
      continue;
    }
    FileLook look{info->size, info->modified_ns};
    if (now - file.last_event >= SETTLE_QUIET && file.last_look == look) {
      settled.push_back({path, file.origin});
      it = loop.pending.erase(it);
      continue;
    }
    file.last_look = look;
    ++it;
  }
  return settled;
}

}  // namespace

FolderWatcher::~FolderWatcher() {
  notifier.reset();
  links->events.close();
}

std::shared_ptr<FolderWatcher> start_folder_watcher(std::shared_ptr<Core> core) {
  auto links = std::make_shared<WatchLinks>();
  core->runtime->spawn("folder watch", folder_watch_loop(core, links));
  return std::make_shared<FolderWatcher>(std::move(links));
}

void start_folder_intake(const std::shared_ptr<Core>& core) {
  remove_leftover_work(core->data_dir);
  auto watcher = start_folder_watcher(core);
  if (auto failed_since = core->state.with([](StoreState& s) { return s.settings.intake_failed_since; })) {
    auto unknown = core->clock->now_ms() - std::chrono::milliseconds(RESUME_LOOK_LIMIT).count();
    watcher->links->failed.lock()->earlier_run = parse_rfc3339(*failed_since).value_or(unknown);
  }
  *core->watcher.lock() = watcher;
  restart_watcher(*core);
  look_back(*core, *watcher->links, APPEARED_WINDOW);
}

void remember_failed_intake(Core& core, const fs::path& path, FolderOrigin origin, std::int64_t file_time_ms) {
  auto links = watch_links(core);
  if (!links) return;
  {
    auto failed = links->failed.lock();
    add_failed(*core.clock, *failed, path, origin, file_time_ms);
    keep_failed_since(core, *failed);
  }
  links->events.send({FolderEvent::Kind::retry, {}, {}});
}

void forget_failed_intake(Core& core, const fs::path& path) {
  auto links = watch_links(core);
  if (links) forget_failed(core, *links, path);
}

void look_for_recent_pdfs(Core& core, std::chrono::milliseconds window) {
  auto links = watch_links(core);
  if (links) links->events.send({FolderEvent::Kind::rescan, {}, {}, window});
}

void look_after_pause(Core& core, const std::optional<std::string>& paused_at) {
  auto links = watch_links(core);
  if (links) look_back(core, *links, paused_at ? look_back_to(*core.clock, *paused_at) : RESUME_LOOK_LIMIT);
}

void restart_watcher(Core& core) {
  auto folders = active_watch_folders(core);
  auto watcher = core.watcher.lock();
  if (*watcher) start_watching(**watcher, folders, *core.clock);
}

void rewatch_if_changed(Core& core) {
  auto folders = active_watch_folders(core);
  auto watcher = core.watcher.lock();
  if (!*watcher) return;
  std::vector<fs::path> existing;
  for (const auto& folder : folders)
    if (is_existing_directory(folder.path)) existing.push_back(folder.path);
  const auto& watched = (*watcher)->watched;
  bool same = existing.size() == watched.size() &&
              std::equal(existing.begin(), existing.end(), watched.begin(),
                         [](const fs::path& a, const ActiveFolder& b) { return same_path_text(a, b.path); });
  if (!same) start_watching(**watcher, folders, *core.clock);
}

void start_watching(FolderWatcher& watcher, const std::vector<ActiveFolder>& folders, const Clock& clock) {
  watcher.notifier.reset();
  auto& links = *watcher.links;
  std::vector<ActiveFolder> existing;
  std::vector<ActiveFolder> missing;
  for (const auto& folder : folders) (is_existing_directory(folder.path) ? existing : missing).push_back(folder);

  auto was_missing = links.missing_folders.with([](std::vector<fs::path>& m) { return std::exchange(m, {}); });
  std::vector<WatchMatch> matches;
  for (const auto& folder : existing) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder.path, ec);
    if (!ec && canonical != folder.path) matches.push_back({canonical, folder.origin});
    matches.push_back({folder.path, folder.origin});
  }
  *links.watch_matches.lock() = std::move(matches);
  std::vector<fs::path> now_missing;
  for (const auto& folder : missing) add_missing(now_missing, folder.path);
  *links.missing_folders.lock() = std::move(now_missing);
  watcher.watched = existing;

  if (folders.empty()) {
    watch_log().info("watching nothing");
    return;
  }
  auto handler = [shared = watcher.links](const NotifierResult& result) { folder_event_handler(*shared, result); };
  auto notifier = FolderNotifier::start(std::move(handler));
  if (!notifier) {
    watch_log().error("file watcher unavailable: {}", notifier.error());
    return;
  }
  std::size_t watching = 0;
  for (const auto& folder : existing) {
    if (auto watched = (*notifier)->watch(folder.path))
      ++watching;
    else
      watch_log().warn("cannot watch {}: {}", escape_debug(folder.label), watched.error());
  }
  watch_log().info("watching {} folders, {} not there yet", watching, missing.size());
  watcher.notifier = std::move(*notifier);

  auto now = clock.now_ms();
  for (const auto& folder : existing) {
    bool appeared = std::any_of(was_missing.begin(), was_missing.end(),
                                [&](const fs::path& entry) { return same_components(entry, folder.path); });
    if (!appeared) continue;
    watch_log().info("{} appeared", escape_debug(folder.label));
    feed(links.events, recent_pdfs(folder, now, APPEARED_WINDOW), folder.origin);
  }
}

void folder_event_handler(WatchLinks& links, const NotifierResult& result) {
  if (!result) {
    const NotifierTrouble& trouble = result.error();
    switch (trouble.what) {
      case NotifierTrouble::What::lost_events:
        watch_log().warn("file changes lost, looking at the folders again: {}", trouble.text);
        links.events.send({FolderEvent::Kind::rescan, {}, {}});
        return;
      case NotifierTrouble::What::folder_gone:
        // Watched again as missing, so that it counts as appeared once it is back.
        watch_log().info("watched folder gone: {}", escape_debug(path_text(*trouble.folder)));
        links.missing_folders.lock()->push_back(*trouble.folder);
        links.watch_lost.store(true);
        links.events.send({FolderEvent::Kind::recheck, {}, {}});
        return;
      case NotifierTrouble::What::read_failed:
        watch_log().error("file watcher unavailable: {}", trouble.text);
        return;
    }
    return;
  }
  const FolderChange& change = *result;
  if (change.kind == ChangeKind::remove) return;
  for (const auto& path : change.paths) {
    if (is_pdf_path(path)) {
      fs::path parent = path.parent_path();
      if (parent.empty()) continue;
      auto origin = links.watch_matches.with([&](std::vector<WatchMatch>& matches) -> std::optional<FolderOrigin> {
        for (const auto& match : matches)
          if (same_path_text(match.path, parent)) return match.origin;
        return std::nullopt;
      });
      if (origin) links.events.send({FolderEvent::Kind::file, path, *origin});
    } else if (change.kind == ChangeKind::create) {
      bool awaited = links.missing_folders.with([&](std::vector<fs::path>& missing) {
        return std::any_of(missing.begin(), missing.end(),
                           [&](const fs::path& entry) { return begins_with(entry, path); });
      });
      if (awaited) links.events.send({FolderEvent::Kind::recheck, {}, {}});
    }
  }
}

Task<> folder_watch_loop(std::shared_ptr<Core> core, std::shared_ptr<WatchLinks> links) {
  LoopState loop{std::move(core), std::move(links), {}};
  const Clock& clock = *loop.core->clock;
  Channel<FolderEvent>& events = loop.links->events;
  std::optional<Clock::Instant> next_retry;
  for (;;) {
    // The tick runs only while files are pending, and a timer only for the next try of
    // a failed intake: an idle program stays idle.
    std::optional<Clock::Duration> wait;
    if (!loop.pending.empty()) wait = clock.real(WATCH_TICK);
    if (next_retry) {
      auto until = clock.real(std::max<Clock::Duration>(*next_retry - clock.steady_now(), Clock::Duration::zero()));
      wait = std::min(wait.value_or(until), until);
    }
    auto received = co_await events.receive_for(wait);
    if (!received && received.error() == WaitEnd::closed) co_return;
    loop.links->passes.fetch_add(1);
    auto now = clock.steady_now();
    if (received) handle_folder_event(loop, std::move(*received), now);
    while (auto more = events.try_receive()) handle_folder_event(loop, std::move(*more), now);
    next_retry = feed_due_retries(loop, now);
    auto settled = examine_pending(loop, now);
    loop.links->pending_count.store(loop.pending.size());
    for (auto& file : settled)
      loop.core->runtime->spawn("intake", intake_document(loop.core, std::move(file.path), file.origin));
  }
}

void note_recent_export(WindowReaderState& reader, const fs::path& path) {
  if (!export_stem(file_name_string(path))) return;
  auto info = file_info(path);
  if (!info) return;
  auto now = reader.clock->now_ms();
  auto fresh = [now](std::int64_t ns) {
    std::int64_t at = ns / 1'000'000;
    return at > now || now - at < std::chrono::milliseconds(FRESH_EXPORT_WINDOW).count();
  };
  if (!fresh(info->modified_ns) && !fresh(info->created_ns)) return;
  auto reply = request_auftrag_snapshot(reader);
  if (!reply) return;
  keep_recent_export(reader, path, std::move(*reply));
}

std::uint64_t pending_file_count(Core& core) {
  return core.watcher.with(
      [](std::shared_ptr<FolderWatcher>& watcher) { return watcher ? watcher->links->pending_count.load() : 0; });
}

}  // namespace brelvano
