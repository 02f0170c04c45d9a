// The docked side window's state, kept by Core.
#pragma once

namespace brelvano {

struct Core;

struct DockState {};

// The manual trip changed: the dock sizes itself again and leaves a failed hand-over
// once no file is refused any more.
void dock_booking_changed(Core& core, bool any_refused);

}  // namespace brelvano
