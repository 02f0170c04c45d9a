// The trip put together by hand as the pages edit it: read, add, remove, take a
// refused file anyway, send, throw away, pick files, and the recent documents.
#pragma once

#include "commands/dispatch.hpp"

namespace brelvano {

void add_booking_commands(CommandTable& table);

}  // namespace brelvano
