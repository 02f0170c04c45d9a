// The stand-in as the shared library the reader loads: the nine entry points by
// their names, serving the fixture named by BRELVANO_BRIDGE_FIXTURE from Windows_run
// on, and one more function through which tests reach the stand-in inside.
#include "standin.hpp"

using namespace brelvano;
using namespace brelvano::bridge_standin;

namespace {
const BridgeEntryPoints calls = entry_points();
}

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

STANDIN_EXPORT void Windows_run() { calls.Windows_run(); }

STANDIN_EXPORT BridgeBool isJavaWindow(WindowHandle window) { return calls.isJavaWindow(window); }

STANDIN_EXPORT BridgeBool getAccessibleContextFromHWND(WindowHandle window, JavaVm* vm, JavaObject* context) {
  return calls.getAccessibleContextFromHWND(window, vm, context);
}

STANDIN_EXPORT BridgeBool getAccessibleContextInfo(JavaVm vm, JavaObject context, AccessibleContextInfo* info) {
  return calls.getAccessibleContextInfo(vm, context, info);
}

STANDIN_EXPORT JavaObject getAccessibleChildFromContext(JavaVm vm, JavaObject context, std::int32_t index) {
  return calls.getAccessibleChildFromContext(vm, context, index);
}

STANDIN_EXPORT void releaseJavaObject(JavaVm vm, JavaObject object) { calls.releaseJavaObject(vm, object); }

STANDIN_EXPORT BridgeBool getAccessibleContextAt(JavaVm vm, JavaObject parent, std::int32_t x, std::int32_t y,
                                                 JavaObject* context) {
  return calls.getAccessibleContextAt(vm, parent, x, y, context);
}

STANDIN_EXPORT JavaObject getAccessibleParentFromContext(JavaVm vm, JavaObject context) {
  return calls.getAccessibleParentFromContext(vm, context);
}

STANDIN_EXPORT std::int32_t getAccessibleSelectionCountFromContext(JavaVm vm, JavaObject context) {
  return calls.getAccessibleSelectionCountFromContext(vm, context);
}

STANDIN_EXPORT void brelvano_standin_current(std::shared_ptr<StandIn>* out) { *out = current(); }
