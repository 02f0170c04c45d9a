// The order-window reader's shared state, kept by Core (and by the probe, which has
// no Core).
#pragma once

#include <memory>

namespace brelvano {

struct WindowReaderState {};

std::shared_ptr<WindowReaderState> new_window_reader_state();

}  // namespace brelvano
