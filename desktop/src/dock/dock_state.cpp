// Seam: the dock issue reads the order on screen, places the window and builds its
// view; until then there is nothing to place or show.
#include "dock/dock_state.hpp"

namespace brelvano {

void dock_booking_changed(Core&, bool) {}

void place_dock(Core&) {}

void publish_dock(Core&) {}

}  // namespace brelvano
