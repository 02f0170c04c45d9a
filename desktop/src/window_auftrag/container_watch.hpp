// The container watch: reports the travel containers the booking program shows to
// the service.
#pragma once

#include <memory>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

// Started once at setup; runs until the process ends.
Task<> watch_containers(std::shared_ptr<Core> core);

}  // namespace brelvano
