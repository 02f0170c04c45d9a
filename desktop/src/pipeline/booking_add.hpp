// Adding files to the trip put together by hand.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/booking.hpp"

namespace brelvano {

struct Core;

// Admits the files and starts their checks; the view, or one German refusal.
std::expected<BookingView, std::string> add_booking_files(Core& core, const std::vector<std::filesystem::path>& paths);

}  // namespace brelvano
