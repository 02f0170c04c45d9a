// The docked side window's state, kept by Core.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/records.hpp"

namespace brelvano {

struct Core;

// What the last hand-over became, shown in the dock's list.
struct HandOverResult {
  TransferStatus status = TransferStatus::failed;
  std::optional<Trip> trip;
  std::optional<std::string> draft_id;
  std::string message;
  std::size_t documents = 0;
};

struct DockState {
  bool open = false;  // the dock's document list is open
  std::optional<HandOverResult> result;
  // The list height the page measured (logical pixels); the dock sizes itself from it.
  std::optional<double> fitted_height;
};

// The manual trip changed: the dock sizes itself again and leaves a failed hand-over
// once no file is refused any more.
void dock_booking_changed(Core& core, bool any_refused);

// Sizes and places the dock window beside the booking program's buttons.
void place_dock(Core& core);

// Sends the dock's view to the dock page.
void publish_dock(Core& core);

}  // namespace brelvano
