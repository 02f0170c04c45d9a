// Picking files for the trip put together by hand.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "pipeline/booking.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

// Shows the multi-file dialog and adds the chosen files; the manual trip's view
// (also when the dialog was cancelled), or one German refusal.
Task<std::expected<BookingView, std::string>> pick_booking_files(std::shared_ptr<Core> core);

}  // namespace brelvano
