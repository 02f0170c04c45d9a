// The container watch: reports the travel container of the order the booking program
// shows in front to the service, whenever it differs from the one sent last.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "runtime/runtime.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

struct Core;

inline constexpr std::chrono::seconds CONTAINER_PASS_INTERVAL{3};
// Between the reader's two reads of one container.
inline constexpr std::chrono::milliseconds CONTAINER_READ_PAUSE{150};

// What the watch keeps between passes, in memory only: after a restart the first
// reading is sent again.
struct ContainerWatch {
  std::optional<ContainerSnapshot> last_sent;
  std::optional<ContainerFailure> last_failure;  // of the pass before
  bool send_failure_logged = false;              // since the last POST that succeeded
};

// Started once at setup; a pass every CONTAINER_PASS_INTERVAL, the first one after
// it, until the process ends.
Task<> watch_containers(std::shared_ptr<Core> core);

// One pass: nothing unless the booking program is installed, the reading is switched
// on and allowed by the agency, and the computer is paired and not paused; then the
// container in front is read and sent when it is new.
Task<> container_pass(std::shared_ptr<Core> core, ContainerWatch& watch);

}  // namespace brelvano
