// The upload queue: documents accepted for upload wait in queue.json until the
// service has them.
#pragma once

#include <memory>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

// Started once at setup; uploads the queued documents until the process ends.
Task<> upload_queue_loop(std::shared_ptr<Core> core);

}  // namespace brelvano
