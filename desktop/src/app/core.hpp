// Core: the one application state object of a process, shared by reference count
// between the UI thread, the tasks and the dedicated threads. Each part sits behind
// its own lock, held only for a short step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/snapshot.hpp"
#include "app/store.hpp"
#include "app/tray.hpp"
#include "app/updater.hpp"
#include "pipeline/booking.hpp"
#include "pipeline/extract.hpp"
#include "pipeline/sources.hpp"
#include "pipeline/watcher.hpp"
#include "platform/credential_store.hpp"
#include "platform/foreign_windows.hpp"
#include "platform/notifications.hpp"
#include "platform/package.hpp"
#include "platform/x11_windows.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/wake_signal.hpp"
#include "service/api.hpp"
#include "shell/app_handle.hpp"
#include "support/guarded.hpp"
#include "window_auftrag/bridge_properties.hpp"
#include "window_auftrag/reader_state.hpp"

namespace brelvano {

// The dock's own records: the Core holds them but only the dock and the composition
// root (create_core) know them, so that nothing below the dock sees it through here.
struct DockState;
struct DockGeometry;

// The results of the last process scan.
struct ProgramStatus {
  std::optional<Clock::Instant> scanned_at;
  std::vector<SourceStatus> statuses;
};

// The newest tray model not yet taken by a tray rebuild.
struct TrayModelSlot {
  std::optional<TrayState> waiting;
  std::uint64_t newest = 0;  // sequence of the newest model stored so far
};

// What a Core is built on besides its data folder; tests pass fakes and a fast clock.
struct CoreServices {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<const Clock> clock = std::make_shared<Clock>();
  std::filesystem::path proc_root = "/proc";
  ExtractorSetup extractor;  // the program's server forked in main; tests start their own
  std::shared_ptr<PackagedApp> package = system_package();
  std::shared_ptr<Notifier> notifier;  // none: notifications fail with a text
  ForeignWindowsFactory foreign_windows = open_desktop_windows;  // the booking program's windows
  WrapperPlaces wrapper_places;         // where the Java accessibility wrapper is looked for
};

class LimitedKeyring;

// This computer's device tokens as the program knows them (service/device_token.hpp
// says what each state means).
struct DeviceTokens {
  std::optional<std::string> in_use;
  std::optional<std::string> claimed;  // a pairing's new token, at rest before it is in use
  bool awaited = false;  // the paired start's token is still in a locked or late keyring
  std::set<std::string> owed;     // no longer in use, not yet taken back by the service
  std::set<std::string> revoked;  // taken back by the service in this run
  std::set<std::string> warned;   // owed ones whose failed revocation was logged
  bool removal_warned = false;    // an entry left locked while unpaired was logged
};

struct Core : std::enable_shared_from_this<Core> {
  // Fixed at creation.
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<LimitedKeyring> credentials;  // the keyring behind its time limit
  std::shared_ptr<const Clock> clock;
  std::filesystem::path proc_root;
  ExtractorSetup extractor;
  std::shared_ptr<PackagedApp> package;
  std::shared_ptr<Notifier> notifier;
  ForeignWindowsFactory foreign_windows;
  WrapperPlaces wrapper_places;
  ApiClient api;
  std::filesystem::path data_dir;
  // The updater's entry of the application context (plain http allowed for a service
  // on this computer), the program file an update replaces and the largest package
  // taken; tests put their own.
  nlohmann::json update_config;
  std::filesystem::path program_file;
  std::uint64_t update_package_limit = 0;
  std::vector<std::unique_ptr<Source>> sources;

  // Behind their own locks; the main lock first where two are held.
  Guarded<StoreState> state;
  // The device token in use and what else this computer's tokens are at (kept by
  // service/device_token).
  Guarded<DeviceTokens> tokens;
  Guarded<ProgramStatus> programs;
  Guarded<UpdateInfo> update;
  Guarded<std::optional<StagedUpdate>> staged_update;  // in memory only
  Guarded<std::deque<std::string>> session_hashes;
  Guarded<std::shared_ptr<FolderWatcher>> watcher;
  Guarded<std::optional<TrayHandles>> tray;
  Guarded<TrayModelSlot> tray_state;
  Guarded<std::optional<Clock::Instant>> last_status_ok;
  Guarded<std::vector<ActivityItem>> new_trips;  // oldest first
  Guarded<std::optional<std::string>> trip_to_show;
  Guarded<std::optional<Clock::Instant>> last_diagnostics;
  std::shared_ptr<WindowReaderState> window_reader;
  Guarded<Booking> booking;
  // Told after each save of the manual trip whether a file of it is refused: the dock
  // follows the trip through it. Called outside `booking` but with `booking_save_order`
  // held, so that a follower's work (and its events) for one save ends before the next
  // save writes. A follower must therefore not save the trip, take `booking_save_order`
  // or wait for anything that does (the mutex is not recursive: that hangs the saves);
  // other locks it may take for a short step. Set once as the Core is built.
  std::function<void(Core&, bool any_refused)> booking_saved;
  // Held by each save of the manual trip from its write to its event and the call of
  // `booking_saved`, so the events go out in the order of the saves and the last one
  // shows the last state.
  std::mutex booking_save_order;
  // What the dock shows and does. This and dock_geometry are built by create_core and
  // never empty.
  std::unique_ptr<Guarded<DockState>> dock;
  // Where the dock window is, shared by the UI thread, the dock task and the hooks.
  std::unique_ptr<Guarded<DockGeometry>> dock_geometry;
  // A dock hand-over runs: the hooks then leave the dock alone.
  Guarded<bool> hand_over_running;
  // The hook thread, started by the dock task's first run.
  std::atomic<bool> dock_hooks_started{false};
  Guarded<std::unique_ptr<WindowHooks>> dock_hooks;
  // The UI thread's own connection to the desktop, opened by the first placement.
  std::shared_ptr<ForeignWindows> dock_ui_windows;

  std::atomic<bool> tray_dirty{false};
  std::atomic<std::uint64_t> in_progress{0};
  std::atomic<bool> diagnostics_pending{false};
  std::atomic<std::int64_t> last_window_use{0};
  // At start false only with an outage on record (Settings::outage), so that the first
  // answer after the start ends it.
  std::atomic<bool> online{true};
  std::atomic<bool> restart_hint_shown{false};
  std::atomic<bool> no_wrapper_logged{false};
  std::atomic<bool> update_check_running{false};

  Semaphore check_slots{2};
  Semaphore send_lock{1};
  // One pairing at a time, so a second one meets the paired state of the first.
  Semaphore pair_lock{1};
  // One change of the tokens at rest (keyring and file) at a time, for its whole length.
  Semaphore token_lock{1};
  // One run of the accessibility switch at a time: each one reads and rewrites the
  // user's Java settings file and bridgeChange.
  Semaphore bridge_lock{1};
  WakeSignal queue_wake;
  WakeSignal heartbeat_wake;
  WakeSignal update_wake;
  WakeSignal dock_wake;

  // Snapshots are numbered under the main lock so that the tray keeps the newest
  // model and "state-changed" never goes out older than one already sent.
  std::uint64_t snapshot_sequence = 0;  // guarded by `state`
  Guarded<std::uint64_t> last_state_event;
};

// Counts a document being checked or uploaded for the updater's busy test, for the
// life of the scope.
class InProgress {
 public:
  explicit InProgress(Core& core) : core_(core) { core_.in_progress.fetch_add(1); }
  ~InProgress() { core_.in_progress.fetch_sub(1); }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;

 private:
  Core& core_;
};

std::shared_ptr<Core> create_core(CoreServices services, const std::filesystem::path& data_dir);

bool is_paired(Core& core);
bool is_setup_finished(Core& core);
std::optional<std::string> device_token(Core& core);
void set_device_token(Core& core, std::optional<std::string> token);
UpdateInfo update_status(Core& core);
void clear_session_hashes(Core& core);

// This computer's name as the service sees it: COMPUTERNAME when set, else the host
// name; trimmed, every trailing ".local" removed, "Computer" when nothing is left.
std::string computer_name(const char* computername_variable, const std::optional<std::string>& host_name);

// PRETTY_NAME of os-release; none when it gives none.
std::optional<std::string> os_long_name(const std::filesystem::path& os_release = "/etc/os-release");

// The operating system's long name, or "linux".
std::string os_version(const std::filesystem::path& os_release = "/etc/os-release");

DeviceInfo make_device_info();

}  // namespace brelvano
