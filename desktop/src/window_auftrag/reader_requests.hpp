// Requests to the order-window reader.
#pragma once

#include <memory>

#include "runtime/runtime.hpp"

namespace brelvano {

struct WindowReaderState;

// Whether the reader reaches a myJACK window; false without a reader or an answer
// within a second.
Task<bool> ask_window_reachable(std::shared_ptr<WindowReaderState> reader);

}  // namespace brelvano
