// Seam: the command layer brings the dialog; until then every pick is a cancelled
// one.
#include "commands/booking_pick.hpp"

#include "app/core.hpp"

namespace brelvano {

Task<std::expected<BookingView, std::string>> pick_booking_files(std::shared_ptr<Core> core) {
  if (!is_paired(*core))
    co_return std::unexpected(std::string("Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden."));
  co_return booking_view(core->booking.copy());
}

}  // namespace brelvano
