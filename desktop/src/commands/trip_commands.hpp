// The trips the service made from the documents: the customer's e-mail address, the
// new-trip dialog's list, and the trip a notification asked to show.
#pragma once

#include "commands/dispatch.hpp"

namespace brelvano {

// set_trip_email, pending_new_trips, new_trips_seen, trip_to_show.
void add_trip_commands(CommandTable& table);

}  // namespace brelvano
