#pragma once

#include <string>

namespace brelvano {

// A random (version 4) UUID as 36 lower-case characters with hyphens.
std::string new_uuid();

}  // namespace brelvano
