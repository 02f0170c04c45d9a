// The dock page's own commands: its view, opening and closing its list, and the
// list height it measured.
#pragma once

#include <optional>

#include "commands/dispatch.hpp"

namespace brelvano {

struct DockState;

inline constexpr double DOCK_LIST_MAX_HEIGHT = 392;

// Stores the measured list height (capped, rounded) while the list is open and shows
// no hand-over result; true when the dock must be placed anew.
bool fit_dock_list(DockState& dock, double height);

// Opens the list while the dock holds a reading and no hand-over runs; true when it
// opened (the dock is then placed and published anew).
bool open_dock_list(DockState& dock);

void add_dock_commands(CommandTable& table);

}  // namespace brelvano
