// The UI snapshot `AppState` and its publication to the tray and the pages.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "app/updater.hpp"
#include "pipeline/folders.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct Core;

// The agency as the pages show it, copied from settings only while paired.
struct AgencyView {
  std::string name;
  std::optional<std::string> logo_url;
  std::optional<std::string> contact_email;
  bool operator==(const AgencyView&) const = default;
};

struct DeviceView {
  std::string name;
  bool operator==(const DeviceView&) const = default;
};

// One booking source with the installed and running flags from its status, in Core's source order.
struct SourceView {
  std::string id;
  std::string label;
  bool installed = false;
  bool running = false;
  bool operator==(const SourceView&) const = default;
};

// A watched folder with its path as text; kind defaults to own.
struct FolderView {
  std::string path;
  std::string label;
  FolderKind kind = FolderKind::own;
  std::optional<std::string> id;
  bool on = false;
  bool operator==(const FolderView&) const = default;
};

// The snapshot the tray and the pages are built from; its compact JSON is the "state-changed"
// payload.
struct AppState {
  bool paired = false;
  bool onboarded = false;
  std::optional<AgencyView> agency;
  std::optional<DeviceView> device;
  // Copied from the core's online flag on each build.
  bool online = true;
  bool paused = false;
  bool autostart = false;
  bool notifications = true;
  std::string version;
  std::optional<std::string> last_transfer_at;
  // The number of documents in the upload queue when the snapshot was taken.
  std::uint64_t pending_uploads = 0;
  std::vector<SourceView> sources;
  std::vector<FolderView> watched_folders;
  UpdateInfo update;
  // Empty unless find_myjack finds a result; then it carries the window_auftrag setting.
  std::optional<bool> window_auftrag;
  // True only when find_myjack finds a result, window_auftrag is on and bridge_restart is set.
  bool window_auftrag_restart = false;
  bool auto_import = true;
  bool operator==(const AppState&) const = default;
};

// One tray entry that copies a trip's Reisecode.
struct TrayTrip {
  std::string text;  // "Label · CODE kopieren", "&" doubled
  std::string code;  // trimmed, as put on the clipboard
  bool operator==(const TrayTrip&) const = default;
};

// The model waiting for the tray's next rebuild; a publication with a lower sequence than the
// stored newest is not stored.
struct TrayState {
  AppState app;
  std::vector<TrayTrip> trips;  // at most three, newest first
  std::uint64_t sequence = 0;   // the publication it came from
};

// `sequence`, when given, receives the snapshot's number, taken under the main lock.
AppState build_app_state(Core& core, std::uint64_t* sequence = nullptr);
// Compact JSON with the keys named in the Fields lists below.
std::string serialize_app_state(const AppState& state);

// Rebuilds the snapshot, hands the tray its newest model and emits "state-changed".
void publish_state(Core& core);

// The tray's Reisecode entries from the activity list, newest first.
std::vector<TrayTrip> tray_trips(const std::deque<ActivityItem>& activity);

}  // namespace brelvano

namespace brelvano::rec {

// Maps each view member to the JSON key the pages read; no field here is marked required.
template <>
struct Fields<AgencyView> {
  static constexpr std::string_view name = "AgencyView";
  static constexpr auto list = std::tuple{field("name", &AgencyView::name), field("logoUrl", &AgencyView::logo_url),
                                          field("contactEmail", &AgencyView::contact_email)};
};
template <>
struct Fields<DeviceView> {
  static constexpr std::string_view name = "DeviceView";
  static constexpr auto list = std::tuple{field("name", &DeviceView::name)};
};
template <>
struct Fields<SourceView> {
  static constexpr std::string_view name = "SourceView";
  static constexpr auto list = std::tuple{field("id", &SourceView::id), field("label", &SourceView::label),
                                          field("installed", &SourceView::installed),
                                          field("running", &SourceView::running)};
};
template <>
struct Fields<FolderView> {
  static constexpr std::string_view name = "FolderView";
  static constexpr auto list = std::tuple{field("path", &FolderView::path), field("label", &FolderView::label),
                                          field("kind", &FolderView::kind), field("id", &FolderView::id),
                                          field("on", &FolderView::on)};
};
// Keys are camelCase, as in "pendingUploads" for pending_uploads and "windowAuftragRestart" for
// window_auftrag_restart.
template <>
struct Fields<AppState> {
  static constexpr std::string_view name = "AppState";
  static constexpr auto list = std::tuple{
      field("paired", &AppState::paired),
      field("onboarded", &AppState::onboarded),
      field("agency", &AppState::agency),
      field("device", &AppState::device),
      field("online", &AppState::online),
      field("paused", &AppState::paused),
      field("autostart", &AppState::autostart),
      field("notifications", &AppState::notifications),
      field("version", &AppState::version),
      field("lastTransferAt", &AppState::last_transfer_at),
      field("pendingUploads", &AppState::pending_uploads),
      field("sources", &AppState::sources),
      field("watchedFolders", &AppState::watched_folders),
      field("update", &AppState::update),
      field("windowAuftrag", &AppState::window_auftrag),
      field("windowAuftragRestart", &AppState::window_auftrag_restart),
      field("autoImport", &AppState::auto_import),
  };
};

}  // namespace brelvano::rec
