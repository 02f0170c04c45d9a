// The dock task: the docked side window beside the booking program's order window.
#pragma once

#include <memory>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

// Started once at setup; runs until the process ends, woken by Core::dock_wake.
Task<> run_dock(std::shared_ptr<Core> core);

}  // namespace brelvano
