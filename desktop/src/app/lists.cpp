/*
 * Keeps Core's shared state in step with what happens around the service: reachability changes, a
 * rejected token, new activity and trips, handled documents and the end of a pairing. Each change
 * to a stored list is made under Core's state lock and written to its JSON file while the lock is
 * held. Events, wake-ups and publish_state come after the lock is released. mark_seen and
 * store_activity expect the caller to hold that lock already; the other functions take it
 * themselves. set_online, forget_pairing and set_optional_folder end by publishing the state.
 */
#include "app/lists.hpp"

#include <algorithm>

#include "app/core.hpp"
#include "app/main_window.hpp"
#include "app/snapshot.hpp"
#include "pipeline/booking.hpp"
#include "pipeline/watcher.hpp"
#include "service/device_token.hpp"
#include "support/log.hpp"

namespace brelvano {

namespace {

void went_unreachable(Core& core) {
  log::to("core").info("server unreachable");
  core.heartbeat_wake.raise();
  publish_state(core);
}

}  // namespace

void set_online(Core& core, bool reachable) {
  // exchange stores the new value and returns the old one, so a repeated report (online while
  // already online) changes nothing and raises no wake-up; only a real flip goes on.
  if (core.online.exchange(reachable) == reachable) return;
  // Going down only logs, wakes the heartbeat and publishes; the queued items' retry times stay as
  // they are.
  if (!reachable) return went_unreachable(core);
  log::to("core").info("server reachable again");
  core.update_wake.raise();
  {
    auto state = core.state.lock();
    // The outage flag is read and cleared in one step under the lock. Only when it was set are all
    // retry times zeroed, making every queued item due at once, and both the queue and the
    // settings are saved.
    if (std::exchange(state->settings.outage, false)) {
      for (auto& item : state->queue) item.next_attempt_at = 0;
      save_queue(*state);
      save_settings(*state);
    }
  }
  // Raised on every return to reachable, outage or not, and only after the lock above has been
  // released.
  core.queue_wake.raise();
  publish_state(core);
}

void note_failed_poll(Core& core) {
  // Noted before the turn, so that the service coming back always finds it; written
  // only when it changes, as the poll keeps failing while the service is away.
  {
    auto state = core.state.lock();
    if (!std::exchange(state->settings.outage, true)) save_settings(*state);
  }
  set_online(core, false);
}

void on_token_rejected(Core& core, const std::string& used_token) {
  // The service refused the token: it is taken back already.
  if (!release_device_token(core, used_token, true)) return;
  // Reached only when the release succeeded. forget_pairing empties the local lists before the
  // main window is opened again for setup.
  log::to("core").warn("token rejected by the server, back to setup");
  forget_pairing(core);
  tidy_device_tokens(core.shared_from_this(), Unlock::ask);
  // The window work is posted to the UI thread rather than done here.
  run_on_main_thread(core.app, [](AppHandle& app) { open_main_window(app); });
}

bool token_still_held(Core& core, const std::string& used_token) { return device_token(core) == used_token; }

void record_activity(Core& core, const ActivityItem& item) {
  // The lock is a temporary that lives until the end of this statement, so the event below is
  // emitted after it is released.
  store_activity(*core.state.lock(), item);
  emit_activity(core, item);
}

void store_activity(StoreState& store, const ActivityItem& item) {
  auto& activity = store.activity;
  // Activity is keyed by id. A later status for the same document (say queued, then created)
  // replaces its entry in place and keeps its position; a new id goes to the front.
  auto same = std::find_if(activity.begin(), activity.end(), [&](const auto& a) { return a.id == item.id; });
  if (same != activity.end()) {
    *same = item;
  } else {
    activity.push_front(item);
    // Only a new entry can grow the list, so trimming is needed only here. resize drops from the
    // back, where the oldest entries are, and the whole list is then written each time.
    if (activity.size() > ACTIVITY_LIMIT) activity.resize(ACTIVITY_LIMIT);
  }
  save_activity(store.data / "activity.json", activity);
}

void emit_activity(Core& core, const ActivityItem& item) { core.app->emit("activity", rec::to_compact(item)); }

void record_new_trip(Core& core, const ActivityItem& item) {
  // new_trips is guarded by its own lock, separate from the main state, and is not saved by this
  // function.
  core.new_trips.with([&](std::vector<ActivityItem>& trips) {
    auto same = std::find_if(trips.begin(), trips.end(), [&](const auto& t) {
      // Entries match only when both carry a trip with the same id, so an item without a trip
      // never matches and is always appended.
      return t.trip && item.trip && t.trip->id == item.trip->id;
    });
    if (same != trips.end()) {
      *same = item;
    } else {
      trips.push_back(item);
      // Unlike activity, the newest trip is at the back, so overflow is erased from the front:
      // with 21 entries and a limit of 20, the first one goes.
      if (trips.size() > NEW_TRIPS_LIMIT) trips.erase(trips.begin(), trips.end() - NEW_TRIPS_LIMIT);
    }
  });
  core.app->emit("new-trip", rec::to_compact(item));
}

void mark_trips_seen(Core& core, const std::vector<std::string>& trip_ids) {
  core.new_trips.with([&](std::vector<ActivityItem>& trips) {
    // Only entries whose trip id is in the list are dropped; ids not present are ignored and
    // entries without a trip are kept.
    std::erase_if(trips, [&](const ActivityItem& t) {
      return t.trip && std::find(trip_ids.begin(), trip_ids.end(), t.trip->id) != trip_ids.end();
    });
  });
}

void mark_seen(StoreState& store, const std::string& sha256) {
  // seen counts how often a hash stands in seen_order. A hash already known returns here, leaving
  // its position and the file untouched. A count above 1 can therefore only come from a loaded
  // order that held the hash more than once.
  if (!store.seen.try_emplace(sha256, 1).second) return;
  store.seen_order.push_back(sha256);
  // The oldest hashes leave from the front until the limit holds; after one new hash that is
  // normally a single step.
  while (store.seen_order.size() > SEEN_LIMIT) {
    // A text the file held twice stays known until its last copy leaves.
    auto copies = store.seen.find(store.seen_order.front());
    // Erasing a key only when its count falls to 0 keeps seen and seen_order in agreement: a hash
    // held twice with count 2 drops to 1 when its older copy leaves, and stays known.
    if (copies != store.seen.end() && --copies->second == 0) store.seen.erase(copies);
    store.seen_order.pop_front();
  }
  // Only the order is written, not the counts.
  save_seen(store.data / "seen.json", store.seen_order);
}

void forget_pairing(Core& core) {
  release_device_token(core, std::nullopt, false);
  dock_pairing_forgotten(core);
  {
    auto state = core.state.lock();
    // The queue is swapped for an empty one, then each item's outbox copy is removed. A failed
    // removal is swallowed by the error code, so the file may stay behind while its entry is gone.
    for (const auto& item : std::exchange(state->queue, {})) {
      // Only a plain name inside the outbox is ours to delete.
      if (auto copy = outbox_copy_path(state->data, item.file)) {
        std::error_code ec;
        std::filesystem::remove(*copy, ec);
      }
    }
    save_queue(*state);
    // Seen hashes, activity and refusals are cleared and saved together, so a new pairing starts
    // with none. Settings not reset below, such as the optional folders, are kept.
    state->seen_order.clear();
    state->seen.clear();
    save_seen(state->data / "seen.json", state->seen_order);
    state->activity.clear();
    save_activity(state->data / "activity.json", state->activity);
    state->skipped.clear();
    save_skipped(state->data / "skipped.json", state->skipped);
    Settings& settings = state->settings;
    settings.agency.reset();
    settings.device.reset();
    settings.markers.agency.clear();
    settings.last_transfer_at.reset();
    settings.last_diagnostics_at.reset();
    settings.paused = false;
    settings.paused_at.reset();
    settings.onboarded = false;
    save_settings(*state);
  }
  // new_trips and the booking have their own locks and are cleared after the main lock above is
  // released.
  core.new_trips.lock()->clear();
  core.booking.with([](Booking& booking) {
    booking_clear(booking);
    booking.went.clear();  // what went for the old pairing reads sent no more
  });
  save_booking(core);
  clear_session_hashes(core);
  // The watcher is restarted only after the queue and the seen list are empty.
  restart_watcher(core);
  publish_state(core);
}

void set_optional_folder(Core& core, const std::string& id, bool on) {
  {
    auto state = core.state.lock();
    auto& ids = state->settings.optional_folders;
    // Erase, then push: switching on an id that is already on moves it to the end without a
    // duplicate. Switching off an absent id changes nothing but still saves.
    std::erase(ids, id);
    if (on) ids.push_back(id);
    save_settings(*state);
  }
  log::to("core").info("optional folder {} switched {}", id, on ? "on" : "off");
  // The watcher restarts on every call, even when the list did not change.
  restart_watcher(core);
  publish_state(core);
}

}  // namespace brelvano
