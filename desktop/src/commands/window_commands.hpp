// The commands about the windows and the program itself: show_window, window_used
// and quit_app.
#pragma once

#include "commands/dispatch.hpp"

namespace brelvano {

void add_window_commands(CommandTable& table);

}  // namespace brelvano
