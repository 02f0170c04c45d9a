/*
 * Commands about trips, each run as a detached task. set_trip_email checks the trip id and the
 * address, then posts the address to the service. When the answer carries the trip that was asked
 * for, spread_trip copies the service's version into the activity list, the new-trip list and the
 * dock's result. The other commands read the pending new trips, mark trips as seen, or take out
 * the one trip a notification asked to show.
 */
#include "commands/trip_commands.hpp"

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/lists.hpp"
#include "pipeline/booking_add.hpp"
#include "dock/dock_state.hpp"
#include "service/api.hpp"
#include "support/text.hpp"

namespace brelvano {

namespace {

// A limit in bytes on the trimmed address: size() counts bytes, so an address with multi-byte
// characters reaches it sooner.
constexpr std::size_t EMAIL_MAX_BYTES = 200;

// Every local copy of the trip carries the service's new version of it.
void spread_trip(Core& core, const Trip& trip) {
  // Matching entries are copied under the state lock. They are recorded only after the lock is
  // released, with one record_activity call for each match.
  std::vector<ActivityItem> changed;
  core.state.with([&](StoreState& s) {
    for (const auto& item : s.activity)
      if (item.trip && item.trip->id == trip.id) {
        changed.push_back(item);
        changed.back().trip = trip;
      }
  });
  for (const auto& item : changed) record_activity(core, item);
  // The new-trip list is updated in place, with no separate record step.
  core.new_trips.with([&](std::vector<ActivityItem>& trips) {
    for (auto& item : trips)
      if (item.trip && item.trip->id == trip.id) item.trip = trip;
  });
  bool in_dock = core.dock->with([&](DockState& dock) {
    // The trip is replaced only in a dock result that carries this trip's id. Placing and
    // publishing follow only then, outside the dock lock.
    if (!dock.result || !dock.result->trip || dock.result->trip->id != trip.id) return false;
    dock.result->trip = trip;
    return true;
  });
  if (in_dock) {
    place_dock(core);
    publish_dock(core);
  }
}

Task<Outcome> set_trip_email(std::shared_ptr<Core> core, nlohmann::json args) {
  std::string trip_id = string_arg(args, "tripId");
  // The id goes into the request path as it is, so only the safe form passes.
  if (!is_valid_id(trip_id)) co_return refusal("Diese Reise wurde nicht gefunden.");
  std::string raw_email = string_arg(args, "email");
  std::string email(trim_space(raw_email));
  // Surrounding spaces are trimmed first: an address of only spaces is refused, and so is one of
  // 201 bytes.
  if (email.empty() || email.size() > EMAIL_MAX_BYTES) co_return refusal("Diese E-Mail-Adresse sieht nicht richtig aus.");
  auto token = device_token(*core);
  // Input is checked before the pairing, so a bad id or address is refused even when the device is
  // not paired.
  if (!token || !is_paired(*core)) co_return refusal(NOT_PAIRED_SENTENCE);

  auto request = build_request(core->api, "POST", fmt::format("/trips/{}/email", trip_id), token);
  set_json_body(request, nlohmann::json{{"email", email}}.dump());
  auto answer = co_await send_request(core, std::move(request));
  if (!answer) {
    const ApiError& error = answer.error();
    // Offline marks the core offline, and unauthorized reports the token as rejected. Both are
    // then refused with the error's text.
    if (error.kind == ApiErrorKind::offline) set_online(*core, false);
    if (error.kind == ApiErrorKind::unauthorized) on_token_rejected(*core, *token);
    co_return refusal(error_text(error));
  }
  auto read = read_answer<TripResponse>(*answer);
  // A body that cannot be read is refused; the online flag is left as it was.
  if (!read) co_return refusal(error_text(read.error()));
  // Only the trip that was asked for may change here; another id would touch the
  // entries of a trip the user never edited.
  if (read->trip.id != trip_id)
    co_return refusal(error_text(unexpected_answer(answer->status, fmt::format("trip {} instead", read->trip.id))));

  // The core is marked online only after a valid answer for the right trip.
  set_online(*core, true);
  spread_trip(*core, read->trip);
  co_return json_result(read->trip);
}

Task<Outcome> pending_new_trips(std::shared_ptr<Core> core, nlohmann::json) {
  // A copy of the list, taken under its lock.
  co_return json_result(core->new_trips.copy());
}

Task<Outcome> new_trips_seen(std::shared_ptr<Core> core, nlohmann::json args) {
  mark_trips_seen(*core, strings_arg(args, "tripIds"));
  co_return null_result();
}

// Handed out once: a second call without a new request answers null.
Task<Outcome> trip_to_show(std::shared_ptr<Core> core, nlohmann::json) {
  // exchange takes the id out and empties the slot in the same locked step, so only one of two
  // calls made together can receive it.
  auto id = core->trip_to_show.with([](std::optional<std::string>& t) { return std::exchange(t, std::nullopt); });
  co_return json_result(id);
}

}  // namespace

void add_trip_commands(CommandTable& table) {
  table["set_trip_email"] = {.args = {{"tripId", ArgType::string}, {"email", ArgType::string}},
                             .task = set_trip_email};
  table["pending_new_trips"] = {.task = pending_new_trips};
  table["new_trips_seen"] = {.args = {{"tripIds", ArgType::strings}}, .task = new_trips_seen};
  table["trip_to_show"] = {.task = trip_to_show};
}

}  // namespace brelvano
