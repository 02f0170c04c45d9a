// The watched folders: the user's own folders added in a folder dialog or removed,
// and the built-in optional folders switched on or off.
#pragma once

#include "commands/dispatch.hpp"

namespace brelvano {

// add_watch_folder, remove_watch_folder, set_folder.
void add_folder_commands(CommandTable& table);

}  // namespace brelvano
