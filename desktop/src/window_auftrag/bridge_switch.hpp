// Keeps the user's Java accessibility settings in line with the booking program and
// the windowAuftrag setting.
#pragma once

#include <memory>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

Task<> sync_access_bridge(std::shared_ptr<Core> core);

}  // namespace brelvano
