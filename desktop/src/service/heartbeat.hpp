// The status heartbeat that keeps the agency, its limits and the reachability flag
// fresh.
#pragma once

#include <memory>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

// Started once at setup; it never ends.
Task<> heartbeat_loop(std::shared_ptr<Core> core);

}  // namespace brelvano
