// Every call into the Java Access Bridge, guarded: no call while myJACK is known to
// hang (the hang gate), a hang test before a call, and a call that takes 3.9 s or
// longer taken as a hang. Also the reader's list of myJACK windows with their root
// objects. All of it belongs to the reader thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"
#include "window_auftrag/bridge_api.hpp"
#include "window_auftrag/readings.hpp"
#include "window_auftrag/window_system.hpp"

namespace brelvano {

inline constexpr std::chrono::milliseconds SLOW_CALL{3900};

// Whether a top window's class and title are the booking program's: "SunAwtFrame" and a
// title naming myJACK, each cut as the booking program's home platform reads them into
// fixed buffers (64 and 256 units).
bool is_myjack_window_text(std::u16string class_name, std::u16string title);
inline constexpr std::chrono::seconds HANG_QUIET{10};

struct BridgeClient {
  BridgeClient(BridgeEntryPoints calls, std::shared_ptr<WindowSystem> windows, std::function<Clock::Instant()> now)
      : calls(calls), windows(std::move(windows)), now(std::move(now)) {}
  // References point back at it.
  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;

  const BridgeEntryPoints calls;
  const std::shared_ptr<WindowSystem> windows;
  const std::function<Clock::Instant()> now;  // the time the gate and the call timing run on
  std::optional<Clock::Instant> hung_since;   // none: the gate is open
  std::vector<std::pair<JavaVm, JavaObject>> put_off;  // releases due while a hang was recorded
  JavaVm hung_window = 0;                              // the vmID the gate tests again; 0 = none
};

// One object reference the bridge handed out; given back (or put off) when dropped.
class JavaRef {
 public:
  JavaRef() = default;
  JavaRef(BridgeClient& client, JavaVm vm, JavaObject object) : client_(&client), vm_(vm), object_(object) {}
  JavaRef(JavaRef&& other) noexcept
      : client_(std::exchange(other.client_, nullptr)), vm_(other.vm_), object_(std::exchange(other.object_, 0)) {}
  JavaRef& operator=(JavaRef&& other) noexcept;
  JavaRef(const JavaRef&) = delete;
  JavaRef& operator=(const JavaRef&) = delete;
  ~JavaRef() { reset(); }

  explicit operator bool() const { return object_ != 0; }
  JavaVm vm() const { return vm_; }
  JavaObject get() const { return object_; }
  void reset();

 private:
  BridgeClient* client_ = nullptr;
  JavaVm vm_ = 0;
  JavaObject object_ = 0;
};

// What the reader keeps of an AccessibleContextInfo.
struct ContextInfo {
  std::string name;
  std::string role;
  std::string states;
  std::int32_t index_in_parent = 0;
  std::int32_t children_count = 0;
  Rect rect;
};

// The object under a point: where it sits in its parent, and its name.
struct PointHit {
  std::int32_t index_in_parent = 0;
  std::string name;
};

// The root of one accessible subtree the grid scan found, with its rectangle then.
struct ContextHandle {
  JavaRef context;
  Rect rect;
};

// A window's cache of its last grid scan (filled by the tree search).
struct ReadingCache {
  std::optional<std::string> cached_auftrag;  // none: no cache
  std::vector<ContextHandle> handles;
  Clock::Instant stored_at{};
  std::uint64_t fingerprint = 0;
  std::uint32_t retries = 0;  // grid scans in a row that came out different
  bool confirmed = false;
};

// One myJACK window in the reader's window cache.
struct WindowEntry {
  WindowHandle window = 0;
  JavaVm vm = 0;
  JavaRef root;
  ReadingCache cache;
};

bool reader_may_call(BridgeClient& client);

std::optional<ContextInfo> context_info(BridgeClient& client, JavaVm vm, JavaObject context);
JavaRef child_at(BridgeClient& client, JavaVm vm, JavaObject context, std::int32_t index);
std::optional<PointHit> context_at_point(BridgeClient& client, JavaVm vm, JavaObject root, std::int32_t x,
                                         std::int32_t y);
bool is_selectable(BridgeClient& client, JavaVm vm, JavaObject context);
void release_java_object(BridgeClient& client, JavaVm vm, JavaObject object);

// The hit-test scan's two calls, guarded like the others: the object under a point,
// and the parent of an object (empty at the top or when refused).
JavaRef object_at(BridgeClient& client, JavaVm vm, JavaObject root, std::int32_t x, std::int32_t y);
JavaRef parent_of(BridgeClient& client, JavaVm vm, JavaObject context);

// myJACK's windows, front to back: Java frames whose title names myJACK.
std::vector<WindowHandle> find_myjack_windows(BridgeClient& client);

// Drops the cached windows that are gone or no longer answer and adds the new ones,
// in the order found. Nothing changes while a hang is recorded.
void refresh_window_contexts(BridgeClient& client, std::vector<WindowEntry>& cache,
                             const std::vector<WindowHandle>& windows);

}  // namespace brelvano
