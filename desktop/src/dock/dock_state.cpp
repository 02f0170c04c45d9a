#include "dock/dock_state.hpp"

namespace brelvano {

void dock_booking_changed(Core&, bool) {}

}  // namespace brelvano
