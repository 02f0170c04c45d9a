/*
 * Wraps each bridge call behind a hang gate kept in BridgeClient. While hung_since is set, object
 * calls are refused; before a call, the window system is asked whether the vmID hangs; and any
 * call that takes SLOW_CALL or longer records a hang. Releases that come due under a hang are
 * queued in put_off, and reader_may_call reopens the gate after HANG_QUIET and replays them.
 * JavaRef ties each object handed out to its release.
 */
#include "window_auftrag/bridge_calls.hpp"

#include <algorithm>
#include <memory>

#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {

namespace {

constexpr std::size_t CLASS_NAME_UNITS = 64;
constexpr std::size_t TITLE_UNITS = 256;

spdlog::logger& jab() { return log::to("window_auftrag::jab"); }

// A vmID is tested for a hang as if it were a window handle.
WindowHandle as_handle(JavaVm vm) { return static_cast<WindowHandle>(static_cast<std::int64_t>(vm)); }

// True (and a hang recorded) when the window system reports the vmID hung.
bool found_hung(BridgeClient& client, JavaVm vm) {
  // A vmID of 0 means there is no window to test, so no hang is found for it.
  if (vm == 0 || !client.windows->is_hung(as_handle(vm))) return false;
  jab().warn("window Auftrag: myJACK does not answer, the reader waits");
  client.hung_since = client.now();
  client.hung_window = vm;
  return true;
}

// Makes the call and records a hang when it took 3.9 s or longer; its result is
// used as it came back.
template <class Call>
auto timed(BridgeClient& client, JavaVm vm, bool note_window, Call call) {
  auto started = client.now();
  // Measured after the call returns, so a slow call's result is still returned; only the calls
  // after it are held off.
  auto note = [&] {
    if (client.now() - started < SLOW_CALL) return;
    jab().warn("window Auftrag: a call to myJACK was given up, the reader waits");
    client.hung_since = client.now();
    // Only object calls name the vmID for the gate to test again; window-level calls pass
    // note_window as false.
    if (vm != 0 && note_window) client.hung_window = vm;
  };
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    note();
  } else {
    auto result = call();
    note();
    return result;
  }
}

// The guarded pattern of the object calls: refused while a hang is recorded or when
// the hang test finds one.
bool may_call(BridgeClient& client, JavaVm vm) { return !client.hung_since && !found_hung(client, vm); }

// Stops at the first NUL or at the capacity, whichever comes first.
std::string text_of(const char16_t* units, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && units[length] != u'\0') ++length;
  return utf16_to_utf8(std::u16string_view(units, length));
}

// A text as a fixed buffer of `units` would hold it.
std::u16string cut(std::u16string text, std::size_t units) {
  // Keeps room for the terminator: a 64-unit buffer holds at most 63 units, so a class name of 70
  // units is compared by its first 63.
  if (text.size() >= units) text.resize(units - 1);
  return text;
}

}  // namespace

bool is_myjack_window_text(std::u16string class_name, std::u16string title) {
  if (cut(std::move(class_name), CLASS_NAME_UNITS) != u"SunAwtFrame") return false;
  return lower_case(utf16_to_utf8(cut(std::move(title), TITLE_UNITS))).find("myjack") != std::string::npos;
}

JavaRef& JavaRef::operator=(JavaRef&& other) noexcept {
  if (this != &other) {
    // This side's own object is given back before the other side's object is taken over; the
    // self-check above keeps a self-move from releasing the object it keeps.
    reset();
    client_ = std::exchange(other.client_, nullptr);
    vm_ = other.vm_;
    object_ = std::exchange(other.object_, 0);
  }
  return *this;
}

void JavaRef::reset() {
  // Goes through release_java_object, so under a hang the release is queued rather than lost.
  if (client_ && object_ != 0) release_java_object(*client_, vm_, object_);
  client_ = nullptr;
  object_ = 0;
}

bool reader_may_call(BridgeClient& client) {
  if (!client.hung_since) return true;
  // While the recorded vmID still tests as hung, the quiet period restarts from now.
  if (client.hung_window != 0 && client.windows->is_hung(as_handle(client.hung_window))) {
    client.hung_since = client.now();
    return false;
  }
  // Example: a hang recorded at t=0 with no vmID keeps the gate shut at t=9 s and opens it at t=10
  // s.
  if (client.now() - *client.hung_since < HANG_QUIET) return false;
  client.hung_since.reset();
  jab().info("window Auftrag: myJACK answers again");
  // A release that is slow again records a new hang and puts the rest off again.
  auto due = std::exchange(client.put_off, {});
  for (const auto& [vm, object] : due) release_java_object(client, vm, object);
  return !client.hung_since;
}

std::optional<ContextInfo> context_info(BridgeClient& client, JavaVm vm, JavaObject context) {
  if (!may_call(client, vm)) return std::nullopt;
  // The 6188-byte struct is allocated on the heap rather than on the stack.
  auto info = std::make_unique<AccessibleContextInfo>();
  BridgeBool answered =
      timed(client, vm, true, [&] { return client.calls.getAccessibleContextInfo(vm, context, info.get()); });
  if (!answered) return std::nullopt;
  return ContextInfo{text_of(info->name, BRIDGE_TEXT_UNITS),
                     text_of(info->role_en_US, BRIDGE_SHORT_TEXT_UNITS),
                     text_of(info->states_en_US, BRIDGE_SHORT_TEXT_UNITS),
                     info->indexInParent,
                     info->childrenCount,
                     Rect{info->x, info->y, info->width, info->height}};
}

JavaRef child_at(BridgeClient& client, JavaVm vm, JavaObject context, std::int32_t index) {
  if (!may_call(client, vm)) return {};
  JavaObject child =
      timed(client, vm, true, [&] { return client.calls.getAccessibleChildFromContext(vm, context, index); });
  if (child == 0) return {};
  return JavaRef(client, vm, child);
}

JavaRef object_at(BridgeClient& client, JavaVm vm, JavaObject root, std::int32_t x, std::int32_t y) {
  if (!may_call(client, vm)) return {};
  JavaObject hit = 0;
  BridgeBool found =
      timed(client, vm, true, [&] { return client.calls.getAccessibleContextAt(vm, root, x, y, &hit); });
  if (!found || hit == 0) return {};
  return JavaRef(client, vm, hit);
}

JavaRef parent_of(BridgeClient& client, JavaVm vm, JavaObject context) {
  if (!may_call(client, vm)) return {};
  JavaObject parent = timed(client, vm, true, [&] { return client.calls.getAccessibleParentFromContext(vm, context); });
  if (parent == 0) return {};
  return JavaRef(client, vm, parent);
}

std::optional<PointHit> context_at_point(BridgeClient& client, JavaVm vm, JavaObject root, std::int32_t x,
                                         std::int32_t y) {
  // The hit is released when this function returns, after its info has been read.
  JavaRef hit = object_at(client, vm, root, x, y);
  if (!hit) return std::nullopt;
  auto info = context_info(client, vm, hit.get());
  if (!info) return std::nullopt;
  return PointHit{info->index_in_parent, std::move(info->name)};
}

bool is_selectable(BridgeClient& client, JavaVm vm, JavaObject context) {
  // When the gate refuses the call, the context counts as selectable; only a negative count marks
  // it as not selectable.
  if (!may_call(client, vm)) return true;
  std::int32_t count =
      timed(client, vm, true, [&] { return client.calls.getAccessibleSelectionCountFromContext(vm, context); });
  return count >= 0;
}

void release_java_object(BridgeClient& client, JavaVm vm, JavaObject object) {
  // Also when this release's own hang test finds the hang: dropping the object
  // instead would leak it in the Java side for the rest of its run.
  if (client.hung_since || found_hung(client, vm)) {
    client.put_off.emplace_back(vm, object);
    return;
  }
  timed(client, vm, true, [&] { client.calls.releaseJavaObject(vm, object); });
}

std::vector<WindowHandle> find_myjack_windows(BridgeClient& client) {
  std::vector<WindowHandle> found;
  for (WindowHandle window : client.windows->top_windows()) {
    if (!is_myjack_window_text(client.windows->class_name(window), client.windows->title(window))) continue;
    // Once a timed call records a hang, the remaining windows are skipped, so the list can come
    // back partial.
    if (client.hung_since) continue;
    // With vm 0 and note_window false, a slow answer records a hang without a vmID, so the gate
    // reopens only after HANG_QUIET.
    if (timed(client, 0, false, [&] { return client.calls.isJavaWindow(window); }) != 0) found.push_back(window);
  }
  return found;
}

void refresh_window_contexts(BridgeClient& client, std::vector<WindowEntry>& cache,
                             const std::vector<WindowHandle>& windows) {
  if (client.hung_since) return;
  // Erasing an entry destroys its root JavaRef, which releases the root object or queues its
  // release.
  std::erase_if(cache, [&](const WindowEntry& entry) {
    bool shown = std::ranges::find(windows, entry.window) != windows.end();
    return !shown || !context_info(client, entry.vm, entry.root.get());
  });
  for (WindowHandle window : windows) {
    if (std::ranges::any_of(cache, [&](const WindowEntry& entry) { return entry.window == window; })) continue;
    if (client.hung_since) return;
    JavaVm vm = 0;
    JavaObject root = 0;
    BridgeBool found =
        timed(client, 0, false, [&] { return client.calls.getAccessibleContextFromHWND(window, &vm, &root); });
    // A window already cached keeps its place and its reading cache; new windows are appended in
    // the order of `windows`.
    if (found && root != 0) cache.push_back(WindowEntry{window, vm, JavaRef(client, vm, root), {}});
  }
}

}  // namespace brelvano
