// Pairing this computer with an agency by its code.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

// The pairing flow: success, or one German sentence for the user.
Task<std::expected<void, std::string>> pair_device(std::shared_ptr<Core> core, std::string code);

}  // namespace brelvano
