// The persisted settings record (settings.json).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/answers.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct StoreState;

inline constexpr std::uint64_t DEFAULT_MAX_FILE_BYTES = 15 * 1024 * 1024;

// This computer as the service knows it.
struct Device {
  std::optional<std::string> id;
  std::string name;
  bool operator==(const Device&) const = default;
};

// Running counters of the whole installation; they only grow.
struct Stats {
  std::uint64_t pdf_seen = 0;
  std::uint64_t recognized = 0;
  std::uint64_t unrecognized = 0;
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;
  std::uint64_t window_looked = 0;
  std::uint64_t window_read = 0;
  std::uint64_t containers_sent = 0;
  bool operator==(const Stats&) const = default;
};

struct FolderStats {
  std::uint64_t seen = 0;
  std::uint64_t recognized = 0;
  std::uint64_t sent = 0;
  bool operator==(const FolderStats&) const = default;
};

// What the program changed in the user's Java accessibility settings file.
struct Change {
  bool created_file = false;
  bool added_line = false;
  bool appended = false;
  bool added_magnifier = false;
  bool operator==(const Change&) const = default;
};

struct Settings {
  std::optional<Agency> agency;
  std::optional<Device> device;
  bool paused = false;
  bool notifications = true;
  bool autostart = false;
  std::optional<bool> onboarded;
  std::vector<std::string> watch_folders;
  std::vector<std::string> optional_folders;
  Markers markers;
  std::uint64_t max_file_bytes = DEFAULT_MAX_FILE_BYTES;
  std::optional<std::string> last_transfer_at;
  std::optional<std::string> last_diagnostics_at;
  Stats stats;
  std::map<std::string, FolderStats> folder_stats;  // keyed by the watched folder's path text
  bool resume_hidden = false;
  std::optional<std::string> installing_update;
  std::optional<std::string> failed_update;
  bool window_auftrag = true;
  std::optional<Change> bridge_change;
  bool bridge_restart = false;
  bool auto_import = true;
  // When the pause began (RFC 3339), kept across restarts: resuming looks for what
  // was saved since.
  std::optional<std::string> paused_at;
  // The oldest last write (RFC 3339) of the PDFs the program failed to take in for a
  // reason of its own and has not taken in since: a start looks back that far.
  std::optional<std::string> intake_failed_since;
  // A status poll could not reach the service and nothing has reached it since: once it
  // answers, every queued document is due, also after a restart in between.
  bool outage = false;
  bool operator==(const Settings&) const = default;
};

// Writes settings.json by the state-file rule; the caller holds the state lock.
void save_settings(const StoreState& store);

// Adds one to `seen` (or `recognized`) of the folder's counters, creating them.
void count_folder_seen(Settings& settings, const std::optional<std::string>& folder);
void count_folder_recognized(Settings& settings, const std::optional<std::string>& folder);

// "Change { created_file: true, added_line: true, appended: false, added_magnifier: true }"
std::string describe_change(const Change& change);

}  // namespace brelvano

namespace brelvano::rec {

template <>
struct Fields<Device> {
  static constexpr std::string_view name = "Device";
  static constexpr auto list = std::tuple{
      field("id", &Device::id),
      field("name", &Device::name, required),
  };
};

template <>
struct Fields<Stats> {
  static constexpr std::string_view name = "Stats";
  static constexpr auto list = std::tuple{
      field("pdfSeen", &Stats::pdf_seen),           field("recognized", &Stats::recognized),
      field("unrecognized", &Stats::unrecognized),  field("sent", &Stats::sent),
      field("failed", &Stats::failed),              field("windowLooked", &Stats::window_looked),
      field("windowRead", &Stats::window_read),     field("containersSent", &Stats::containers_sent),
  };
};

template <>
struct Fields<FolderStats> {
  static constexpr std::string_view name = "FolderStats";
  static constexpr auto list = std::tuple{
      field("seen", &FolderStats::seen),
      field("recognized", &FolderStats::recognized),
      field("sent", &FolderStats::sent),
  };
};

template <>
struct Fields<Change> {
  static constexpr std::string_view name = "Change";
  static constexpr auto list = std::tuple{
      field("createdFile", &Change::created_file),
      field("addedLine", &Change::added_line),
      field("appended", &Change::appended),
      field("addedMagnifier", &Change::added_magnifier),
  };
};

template <>
struct Fields<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto list = std::tuple{
      field("agency", &Settings::agency),
      field("device", &Settings::device),
      field("paused", &Settings::paused),
      field("notifications", &Settings::notifications),
      field("autostart", &Settings::autostart),
      field("onboarded", &Settings::onboarded),
      field("watchFolders", &Settings::watch_folders),
      field("optionalFolders", &Settings::optional_folders),
      field("markers", &Settings::markers),
      field("maxFileBytes", &Settings::max_file_bytes),
      field("lastTransferAt", &Settings::last_transfer_at),
      field("lastDiagnosticsAt", &Settings::last_diagnostics_at),
      field("stats", &Settings::stats),
      field("folderStats", &Settings::folder_stats),
      field("resumeHidden", &Settings::resume_hidden),
      field("installingUpdate", &Settings::installing_update),
      field("failedUpdate", &Settings::failed_update),
      field("windowAuftrag", &Settings::window_auftrag),
      field("bridgeChange", &Settings::bridge_change),
      field("bridgeRestart", &Settings::bridge_restart),
      field("autoImport", &Settings::auto_import),
      field("pausedAt", &Settings::paused_at),
      field("intakeFailedSince", &Settings::intake_failed_since),
      field("outage", &Settings::outage),
  };
};

}  // namespace brelvano::rec
