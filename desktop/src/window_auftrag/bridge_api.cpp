/*
 * Opens the bridge client library and resolves its nine entry points, by the names in
 * BRIDGE_ENTRY_NAMES, into one BridgeEntryPoints; either all of them are found or none is
 * returned.
 */
#include "window_auftrag/bridge_api.hpp"

#include <dlfcn.h>

#include <string>

namespace brelvano {

namespace {

// Stores the symbol's address, null when it is absent, cast to the call's type, and tells whether
// it was found.
template <class Call>
bool look_up(void* library, std::string_view name, Call*& out) {
  void* address = dlsym(library, std::string(name).c_str());
  out = reinterpret_cast<Call*>(address);
  return address != nullptr;
}

}  // namespace

std::optional<BridgeEntryPoints> load_bridge_library(const std::filesystem::path& path) {
  // Never closed: the bridge keeps threads and callbacks of its own inside it.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::nullopt;
  BridgeEntryPoints calls;
  const auto& n = BRIDGE_ENTRY_NAMES;
  // The && chain stops at the first name that is missing; each n[i] must match the member it
  // fills, in the order of the struct.
  bool complete = look_up(library, n[0], calls.Windows_run) && look_up(library, n[1], calls.isJavaWindow) &&
                  look_up(library, n[2], calls.getAccessibleContextFromHWND) &&
                  look_up(library, n[3], calls.getAccessibleContextInfo) &&
                  look_up(library, n[4], calls.getAccessibleChildFromContext) &&
                  look_up(library, n[5], calls.releaseJavaObject) &&
                  look_up(library, n[6], calls.getAccessibleContextAt) &&
                  look_up(library, n[7], calls.getAccessibleParentFromContext) &&
                  look_up(library, n[8], calls.getAccessibleSelectionCountFromContext);
  if (!complete) return std::nullopt;
  return calls;
}

}  // namespace brelvano
