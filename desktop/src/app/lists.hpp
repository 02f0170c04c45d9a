// The small shared operations on Core: reachability, a rejected token, the bounded
// lists of handled documents and trips, forgetting the pairing, optional folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/records.hpp"

namespace brelvano {

struct Core;
struct StoreState;

inline constexpr std::size_t NEW_TRIPS_LIMIT = 20;

// Reachable again. After a failed status poll (`note_failed_poll`) every queued item
// is due at once; otherwise each keeps its retry time: a waiting item was postponed
// by a failure of its own upload (dropped, cut, a busy answer ...), and going up
// again each time a poll finds the service back after another upload was dropped
// would burst. Both the outage and the retry times are stored, so this holds across
// a restart too.
void set_online(Core& core, bool reachable);

// A status poll could not reach the service: a real outage, not one upload's own
// failure. The service counts as unreachable, and once it is back every queued item
// goes at once, also those that failed meanwhile. The outage is on record in the
// settings until then.
void note_failed_poll(Core& core);

// The service refused `used_token`: forget the pairing, unless the token has changed
// since (an unpair and a new pairing in between) or another caller already did.
void on_token_rejected(Core& core, const std::string& used_token);

// Whether `used_token` is still the device token held: an answer to a request made
// with an older one belongs to a pairing that was forgotten meanwhile.
bool token_still_held(Core& core, const std::string& used_token);

void record_activity(Core& core, const ActivityItem& item);
// Under the caller's main lock: the same without the event, which the caller emits
// with emit_activity once the lock is released.
void store_activity(StoreState& store, const ActivityItem& item);
void emit_activity(Core& core, const ActivityItem& item);
void record_new_trip(Core& core, const ActivityItem& item);
void mark_trips_seen(Core& core, const std::vector<std::string>& trip_ids);

// Under the caller's main lock: notes a document as handled and writes seen.json.
void mark_seen(StoreState& store, const std::string& sha256);

// The local end of a pairing: the token in use is owed to the service, the lists and
// the agency's settings are emptied. The token rests until the service took it back:
// the caller settles it (service/device_token.hpp).
void forget_pairing(Core& core);
void set_optional_folder(Core& core, const std::string& id, bool on);

}  // namespace brelvano
