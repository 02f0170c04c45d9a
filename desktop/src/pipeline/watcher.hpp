// The folder watcher: the notifier's callback keeps PDFs directly inside the active
// watched folders, the watch loop waits until each has stopped changing and starts
// one intake per settled file, and the watch is renewed whenever the folder list or
// a folder's existence changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "pipeline/folders.hpp"
#include "platform/folder_notifier.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "support/guarded.hpp"

namespace brelvano {

struct Core;
struct WindowReaderState;

inline constexpr std::chrono::seconds WATCH_TICK{1};
inline constexpr std::chrono::seconds SETTLE_QUIET{2};
inline constexpr std::chrono::seconds PENDING_LIMIT{600};
inline constexpr std::chrono::seconds REWATCH_DELAY{2};
inline constexpr std::chrono::seconds APPEARED_WINDOW{900};
inline constexpr std::chrono::seconds FRESH_EXPORT_WINDOW{5};
// How far back the look after a pause, or after a failure of the program's own, goes
// at most (and when its start is unknown).
inline constexpr std::chrono::hours RESUME_LOOK_LIMIT{24};
// When a document the program itself failed to take in is tried again: first after
// RETRY_FIRST, each wait twice the one before, never longer than RETRY_LONGEST.
inline constexpr std::chrono::seconds RETRY_FIRST{30};
inline constexpr std::chrono::minutes RETRY_LONGEST{5};

// A message to the watch loop.
struct FolderEvent {
  enum class Kind : std::uint8_t {
    file,     // a PDF changed: `path`, found in a folder of `origin`
    recheck,  // a missing folder may exist now, or a watched one went away
    rescan,   // changes were lost: look for recent PDFs in the watched folders
    retry,    // a document to try again was remembered: the loop sets its timer anew
  };
  Kind kind = Kind::file;
  std::filesystem::path path;
  FolderOrigin origin = FolderOrigin::watched_folder;
  std::chrono::milliseconds window = APPEARED_WINDOW;  // rescan: how recent a PDF must be
  bool remember = false;  // rescan: what it finds is tried again until it is taken in
};

// A document whose intake failed for a reason of the program's own (a full disk, the
// extraction server gone), tried again until an intake comes to an end with it.
struct FailedIntake {
  FolderOrigin origin;
  std::int64_t file_time = 0;  // its last write, ms since the epoch
  unsigned tries = 0;          // tries since the failure
  Clock::Instant due;          // the next try
};

struct FailedIntakes {
  std::map<std::filesystem::path, FailedIntake> paths;
  // The oldest failure an earlier run left, until the start's look has remembered what
  // it found (ms since the epoch).
  std::optional<std::int64_t> earlier_run;
};

struct WatchMatch {
  std::filesystem::path path;
  FolderOrigin origin;
};

// What the notifier's thread, the watch loop and the loop's jobs share.
struct WatchLinks {
  Channel<FolderEvent> events;
  Guarded<std::vector<WatchMatch>> watch_matches;
  Guarded<std::vector<std::filesystem::path>> missing_folders;
  std::atomic<bool> watch_lost{false};  // a watched folder went away: watch again even if the list looks the same
  std::atomic<std::uint64_t> pending_count{0};  // files the loop still waits on
  std::atomic<std::uint64_t> passes{0};  // the loop's passes; an idle loop makes none
  // Kept in the settings as the oldest last write among them, so that a start looks
  // back that far.
  Guarded<FailedIntakes> failed;
};

// Kept in Core::watcher.
struct FolderWatcher {
  explicit FolderWatcher(std::shared_ptr<WatchLinks> links) : links(std::move(links)) {}
  // Stops the notifier, then ends the watch loop.
  ~FolderWatcher();

  std::unique_ptr<FolderNotifier> notifier;
  std::vector<ActiveFolder> watched;  // the existing folders handed to the notifier last
  std::shared_ptr<WatchLinks> links;
};

// Starts the watch loop and returns the watcher, watching nothing yet: setup keeps it
// in Core::watcher and then calls restart_watcher.
std::shared_ptr<FolderWatcher> start_folder_watcher(std::shared_ptr<Core> core);

// At start: removes what a run that ended early left in the work folder, keeps a new
// watcher in Core::watcher, watches the active folders and looks for the PDFs written
// in the last APPEARED_WINDOW: saved while nothing watched, or still settling or being
// checked when the last run ended. When an earlier run failed to take documents in
// for reasons of its own, the look goes back to the oldest of them (at most
// RESUME_LOOK_LIMIT), and what it finds is tried again until it is taken in.
void start_folder_intake(const std::shared_ptr<Core>& core);

// The intake of the file failed for a reason of the program's own: it is tried again
// (RETRY_FIRST, then longer) until an intake comes to an end with it.
void remember_failed_intake(Core& core, const std::filesystem::path& path, FolderOrigin origin,
                            std::int64_t file_time_ms);

// An intake came to an end with the file (queued, refused or ignored for what the
// file is): nothing to try again.
void forget_failed_intake(Core& core, const std::filesystem::path& path);

// Watches exactly the active folders now; nothing before the watcher is set up.
void restart_watcher(Core& core);

// Feeds the watch loop the PDFs of the watched folders written in the last `window`,
// as if they had just arrived; the intake's duplicate tests keep anything from being
// sent twice.
void look_for_recent_pdfs(Core& core, std::chrono::milliseconds window);

// After a pause that began at `paused_at` (RFC 3339 as stored): the PDFs written
// since, at most RESUME_LOOK_LIMIT back, and those since the oldest failure of the
// program's own not yet taken in (tried again until they are).
void look_after_pause(Core& core, const std::optional<std::string>& paused_at);

// Watches again when the active folders that exist now differ from those watched.
void rewatch_if_changed(Core& core);

// Replaces the notifier with one for these folders. The caller holds Core::watcher.
void start_watching(FolderWatcher& watcher, const std::vector<ActiveFolder>& folders, const Clock& clock);

// The notifier's callback, on the notifier's thread.
void folder_event_handler(WatchLinks& links, const NotifierResult& result);

Task<> folder_watch_loop(std::shared_ptr<Core> core, std::shared_ptr<WatchLinks> links);

// For a fresh export of the booking program, asks the reader at once for the order
// shown, and keeps the pending answer for the intake.
void note_recent_export(WindowReaderState& reader, const std::filesystem::path& path);

// Files seen but not yet settled; the updater waits while there are any.
std::uint64_t pending_file_count(Core& core);

}  // namespace brelvano
