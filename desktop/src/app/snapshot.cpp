/*
 * Turns Core's state into the AppState snapshot and hands it on: build_app_state collects sources,
 * folders and pairing first, then takes the state lock to number the snapshot and copy settings
 * and queue size. publish_state stores the snapshot with the tray's Reisecode entries as the
 * tray's waiting model, posts at most one pending tray rebuild, and emits the compact JSON as
 * "state-changed". The sequence number lets concurrent publishers drop older results, separately
 * for the tray model and for the event.
 */
#include "app/snapshot.hpp"

#include <unordered_set>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/detection.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

constexpr std::size_t TRAY_TRIPS = 3;
constexpr std::size_t TRAY_LABEL_MAX = 32;

std::string tray_label(const Trip& trip) {
  // The label falls back from the trimmed title to the trimmed destination, then to "Reise".
  std::string_view label = trim_space(trip.title);
  if (label.empty() && trip.destination) label = trim_space(*trip.destination);
  if (label.empty()) label = "Reise";
  std::string joined;
  // Rejoins the pieces with single spaces, so runs of whitespace inside the label collapse to one.
  for (auto piece : split_space(label)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // Counted in code points, not bytes: a 40-point label keeps its first 31 and gets "…", giving
  // 32.
  if (code_points(joined) > TRAY_LABEL_MAX)
    joined = std::string(first_code_points(joined, TRAY_LABEL_MAX - 1)) + "…";
  return joined;
}

// Example: "A&B" becomes "A&&B".
std::string double_ampersands(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

// Takes the tray's turn: a rebuild is posted only when none is pending.
void schedule_tray_rebuild(Core& core) {
  // exchange sets the flag and returns its earlier value; true means a rebuild is already posted,
  // and this call adds none.
  if (core.tray_dirty.exchange(true)) return;
  // The posted call holds core only weakly and skips the refresh if core is gone by then.
  auto posted = core.app->run_on_main_thread([weak = core.weak_from_this()] {
    if (auto strong = weak.lock()) refresh_tray(*strong);
  });
  // A failed post is only logged.
  if (!posted) log::to("core").warn("tray not refreshed: {}", posted.error());
}

}  // namespace

std::vector<TrayTrip> tray_trips(const std::deque<ActivityItem>& activity) {
  std::vector<TrayTrip> trips;
  std::unordered_set<std::string> taken;
  for (const auto& entry : activity) {
    // Stops once three entries are collected.
    if (trips.size() == TRAY_TRIPS) break;
    if (!entry.trip || !entry.trip->access_code) continue;
    std::string_view code = trim_space(*entry.trip->access_code);
    // Trips without a non-blank code are skipped, and a trip id seen before keeps only its first
    // entry in activity order.
    if (code.empty() || !taken.insert(entry.trip->id).second) continue;
    std::string text = tray_label(*entry.trip) + " · " + std::string(code) + " kopieren";
    trips.push_back({double_ampersands(text), std::string(code)});
  }
  return trips;
}

AppState build_app_state(Core& core, std::uint64_t* sequence) {
  AppState app;
  auto statuses = source_statuses(core);
  // The smaller of the two lengths bounds the loop, so a status list of different size reads no
  // slot past either end.
  for (std::size_t i = 0; i < std::min(core.sources.size(), statuses.size()); ++i)
    app.sources.push_back({std::string(core.sources[i]->id()), std::string(core.sources[i]->name()),
                           statuses[i].installed, statuses[i].running});
  for (const auto& folder : watched_folders(core))
    app.watched_folders.push_back({path_text(folder.path), folder.label, folder.kind, folder.id, folder.on});
  app.paired = is_paired(core);

  auto state = core.state.lock();
  // The number is taken under the state lock, so snapshot numbers follow the order the lock was
  // held in.
  if (sequence) *sequence = ++core.snapshot_sequence;
  bool myjack_installed = find_myjack(core).has_value();
  const Settings& settings = state->settings;
  if (app.paired) {
    // A paired install with no stored onboarded value counts as onboarded; unpaired reports false
    // and leaves agency and device empty.
    app.onboarded = settings.onboarded.value_or(true);
    if (settings.agency)
      app.agency = AgencyView{settings.agency->name, settings.agency->logo_url, settings.agency->contact_email};
    if (settings.device) app.device = DeviceView{settings.device->name};
  }
  app.online = core.online.load();
  app.paused = settings.paused;
  app.autostart = settings.autostart;
  app.notifications = settings.notifications;
  app.last_transfer_at = settings.last_transfer_at;
  app.auto_import = settings.auto_import;
  app.pending_uploads = state->queue.size();
  app.version = std::string(APP_VERSION);
  app.update = update_status(core);
  // window_auftrag stays empty unless find_myjack finds a result.
  if (myjack_installed) app.window_auftrag = settings.window_auftrag;
  app.window_auftrag_restart = myjack_installed && settings.window_auftrag && settings.bridge_restart;
  return app;
}

std::string serialize_app_state(const AppState& state) { return rec::to_compact(state); }

void publish_state(Core& core) {
  std::uint64_t sequence = 0;
  AppState app = build_app_state(core, &sequence);
  auto trips = core.state.with([](StoreState& s) { return tray_trips(s.activity); });
  core.tray_state.with([&](TrayModelSlot& slot) {
    if (sequence < slot.newest) return;  // a newer model was stored meanwhile
    slot.newest = sequence;
    slot.waiting = TrayState{app, std::move(trips), sequence};
  });
  schedule_tray_rebuild(core);

  std::string payload = serialize_app_state(app);
  // The event has its own lock and counter, apart from the tray model's.
  auto last = core.last_state_event.lock();
  if (sequence < *last) return;  // an event for a newer state already went out
  *last = sequence;
  core.app->emit("state-changed", std::move(payload));
}

}  // namespace brelvano
