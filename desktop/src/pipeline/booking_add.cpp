// Seam: admitting and checking files comes with the manual trip.
#include "pipeline/booking_add.hpp"

#include "app/core.hpp"

namespace brelvano {

std::expected<BookingView, std::string> add_booking_files(Core& core, const std::vector<std::filesystem::path>&) {
  if (!is_paired(core)) return std::unexpected(std::string("Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden."));
  return booking_view(core.booking.copy());
}

}  // namespace brelvano
