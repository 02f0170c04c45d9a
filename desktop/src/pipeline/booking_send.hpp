// Sending the trip put together by hand as one booking (open, upload each ready
// file into it, close) and throwing it away.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "app/records.hpp"
#include "pipeline/booking.hpp"
#include "runtime/runtime.hpp"
#include "service/api.hpp"

namespace brelvano {

struct Core;

// What a failed request means for the trip.
enum class SendFailure : std::uint8_t {
  retry,    // keep the server id and the file states
  restart,  // the service lost the booking: drop the id, sent files back to ready
  setup,    // the pairing is gone
};

// The guard that starts a send; the view with sending set, or one German refusal.
std::expected<BookingView, std::string> confirm_booking(Core& core);

// The whole conversation with the service under the send lock; no result.
Task<> send_booking_job(std::shared_ptr<Core> core);

// Notes whether the service was reached and what the failure means for the trip.
std::pair<SendFailure, std::string> note_booking_reachability(Core& core, const ApiError& error);

ActivityItem booking_file_activity(Core& core, const BookingClosed& closed, const std::string& file_name,
                                   std::string_view status_text, std::string_view message_text);

// Empties the trip and, when the service holds it open, throws it away there in the
// background; the view, or the refusal while it is being sent.
std::expected<BookingView, std::string> discard_booking(Core& core);

// DELETE /bookings/{id}; a failure is only logged.
Task<> discard_booking_job(std::shared_ptr<Core> core, std::string token, std::string server_id);

}  // namespace brelvano
