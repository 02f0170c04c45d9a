// The nine entry points of the Java Access Bridge client library as this program
// calls them, declared from the published API: a vmID is 32 bits, an object handle
// 64 bits, texts are UTF-16. The library is loaded at run time and never unloaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brelvano {

using JavaVm = std::int32_t;
using JavaObject = std::int64_t;
using WindowHandle = std::uint64_t;
using BridgeBool = std::int32_t;

inline constexpr std::size_t BRIDGE_TEXT_UNITS = 1024;
inline constexpr std::size_t BRIDGE_SHORT_TEXT_UNITS = 256;

// The bridge's description of one accessible object (6188 bytes).
struct AccessibleContextInfo {
  char16_t name[BRIDGE_TEXT_UNITS];
  char16_t description[BRIDGE_TEXT_UNITS];
  char16_t role[BRIDGE_SHORT_TEXT_UNITS];
  char16_t role_en_US[BRIDGE_SHORT_TEXT_UNITS];
  char16_t states[BRIDGE_SHORT_TEXT_UNITS];
  char16_t states_en_US[BRIDGE_SHORT_TEXT_UNITS];
  std::int32_t indexInParent;
  std::int32_t childrenCount;
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;
  std::int32_t height;
  BridgeBool accessibleComponent;
  BridgeBool accessibleAction;
  BridgeBool accessibleSelection;
  BridgeBool accessibleText;
  BridgeBool accessibleInterfaces;
};
static_assert(sizeof(AccessibleContextInfo) == 6188);
static_assert(offsetof(AccessibleContextInfo, role_en_US) == 4608);
static_assert(offsetof(AccessibleContextInfo, states_en_US) == 5632);
static_assert(offsetof(AccessibleContextInfo, indexInParent) == 6144);
static_assert(offsetof(AccessibleContextInfo, height) == 6164);

extern "C" {
using WindowsRunCall = void();
using IsJavaWindowCall = BridgeBool(WindowHandle window);
using ContextFromWindowCall = BridgeBool(WindowHandle window, JavaVm* vm, JavaObject* context);
using ContextInfoCall = BridgeBool(JavaVm vm, JavaObject context, AccessibleContextInfo* info);
using ChildFromContextCall = JavaObject(JavaVm vm, JavaObject context, std::int32_t index);
using ReleaseJavaObjectCall = void(JavaVm vm, JavaObject object);
using ContextAtCall = BridgeBool(JavaVm vm, JavaObject parent, std::int32_t x, std::int32_t y, JavaObject* context);
using ParentFromContextCall = JavaObject(JavaVm vm, JavaObject context);
using SelectionCountCall = std::int32_t(JavaVm vm, JavaObject context);
}

// The entry points in the order they are looked up.
struct BridgeEntryPoints {
  WindowsRunCall* Windows_run = nullptr;
  IsJavaWindowCall* isJavaWindow = nullptr;
  ContextFromWindowCall* getAccessibleContextFromHWND = nullptr;
  ContextInfoCall* getAccessibleContextInfo = nullptr;
  ChildFromContextCall* getAccessibleChildFromContext = nullptr;
  ReleaseJavaObjectCall* releaseJavaObject = nullptr;
  ContextAtCall* getAccessibleContextAt = nullptr;
  ParentFromContextCall* getAccessibleParentFromContext = nullptr;
  SelectionCountCall* getAccessibleSelectionCountFromContext = nullptr;
};

inline constexpr std::array<std::string_view, 9> BRIDGE_ENTRY_NAMES{
    "Windows_run",
    "isJavaWindow",
    "getAccessibleContextFromHWND",
    "getAccessibleContextInfo",
    "getAccessibleChildFromContext",
    "releaseJavaObject",
    "getAccessibleContextAt",
    "getAccessibleParentFromContext",
    "getAccessibleSelectionCountFromContext",
};

// Loads the library (its own folder's dependencies found through its run path) and
// takes the nine entry points; none when it does not load or a name is missing.
std::optional<BridgeEntryPoints> load_bridge_library(const std::filesystem::path& path);

}  // namespace brelvano
