// The dock page's own commands. dock_fit lives here; the others come with the dock.
#pragma once

#include <optional>

#include "commands/dispatch.hpp"

namespace brelvano {

struct DockState;

inline constexpr double DOCK_LIST_MAX_HEIGHT = 392;

// Stores the measured list height (capped, rounded) while the list is open and shows
// no hand-over result; true when the dock must be placed anew.
bool fit_dock_list(DockState& dock, double height);

void add_dock_commands(CommandTable& table);

}  // namespace brelvano
