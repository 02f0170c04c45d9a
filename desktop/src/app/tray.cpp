#include "app/tray.hpp"

#include "app/core.hpp"

namespace brelvano {

void refresh_tray(Core& core) {
  core.tray_dirty.store(false);
  core.tray_state.with([](TrayModelSlot& slot) { slot.waiting.reset(); });
}

}  // namespace brelvano
