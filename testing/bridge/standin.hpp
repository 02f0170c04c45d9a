// The stand-in of the Java Access Bridge and of the window functions around it. It
// serves the windows a JSON fixture describes (see README.md beside this file): their
// accessible trees, their window facts, and knobs that make calls slow or fail, make
// a vmID hang for a while, or change the windows after some calls or at some time.
//
// Every object reference it hands out has a fresh handle value; it counts the live
// references per vmID and notes every use of a released reference, every second
// release and every unknown handle.
//
// The same code runs in-process behind the program's entry-point table (most tests)
// and as the shared library the reader loads by name (end-to-end tests).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_auftrag/bridge_api.hpp"
#include "window_auftrag/window_system.hpp"

namespace brelvano::bridge_standin {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The fixture the shared library serves from Windows_run on.
inline constexpr const char* FIXTURE_VARIABLE = "BRELVANO_BRIDGE_FIXTURE";

// The stand-in's time. A slow call lets `pass` run for its delay; hang intervals and
// timed changes are measured with `now` from the moment the fixture was loaded.
struct Time {
  std::function<Instant()> now;
  std::function<void(Duration)> pass;
};

// Time that only moves when a call is slow or the test moves it: for tests that run
// the reader's steps on their own thread.
class VirtualClock {
 public:
  Instant now() const { return Instant(Duration(ticks_.load())); }
  void advance(Duration by) { ticks_.fetch_add(by.count()); }
  Time time();

 private:
  std::atomic<Duration::rep> ticks_{Duration(std::chrono::hours(1)).count()};
};

// Real time seen at a scale: one second of the stand-in's time lasts `scale` real
// seconds (the program's clock in a test runs at the same scale).
Time scaled_time(double scale);

struct Bounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool contains(std::int32_t px, std::int32_t py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

struct Node {
  std::u16string role;
  std::u16string name;
  std::u16string states;
  Bounds rect;
  bool selectable = false;
  bool showing = true;
  bool detached = false;  // replaced by a change: calls on it fail
  std::int32_t index_in_parent = -1;
  std::weak_ptr<Node> parent;  // none at the top of a tree
  std::vector<std::shared_ptr<Node>> children;
};

struct Window {
  WindowHandle handle = 0;
  JavaVm vm = 0;
  std::u16string class_name;
  std::u16string title;
  Bounds rect;
  bool java = true;
  bool disabled = false;
  std::uint64_t modal_blocker = 0;
  bool closed = false;
  std::shared_ptr<Node> root;                 // the frame
  std::vector<std::shared_ptr<Node>> panels;  // content whose parents end below the frame
};

enum class Call : std::uint8_t {
  windows_run,
  is_java_window,
  context_from_window,
  context_info,
  child,
  release,
  context_at,
  parent,
  selection_count,
};
inline constexpr std::size_t CALL_KINDS = 9;

class StandIn {
 public:
  static std::expected<std::shared_ptr<StandIn>, std::string> parse(std::string_view json, Time time);
  static std::expected<std::shared_ptr<StandIn>, std::string> load(const std::filesystem::path& fixture, Time time);
  // The time scale a fixture asks for (its "scale", else 1).
  static double fixture_scale(std::string_view json);

  // The nine bridge calls.
  void windows_run();
  BridgeBool is_java_window(WindowHandle window);
  BridgeBool context_from_window(WindowHandle window, JavaVm* vm, JavaObject* context);
  BridgeBool context_info(JavaVm vm, JavaObject context, AccessibleContextInfo* info);
  JavaObject child(JavaVm vm, JavaObject context, std::int32_t index);
  void release(JavaVm vm, JavaObject object);
  BridgeBool context_at(JavaVm vm, JavaObject parent, std::int32_t x, std::int32_t y, JavaObject* context);
  JavaObject parent(JavaVm vm, JavaObject context);
  std::int32_t selection_count(JavaVm vm, JavaObject context);

  // The window functions.
  std::vector<WindowHandle> top_windows();
  std::u16string class_name(WindowHandle window);
  std::u16string title(WindowHandle window);
  bool is_hung(WindowHandle window);
  bool is_disabled(WindowHandle window);
  std::uint64_t property(WindowHandle window, std::string_view name);
  WindowHandle foreground();

  // Takes a fixture's windows as they are now, as one change of each: a window's
  // frame stays the same object, everything in it is new; a window no longer listed
  // is closed.
  std::expected<void, std::string> reload(const nlohmann::json& fixture);

  // What tests do and look at.
  // Applies a change as the fixture's "changes" entries describe it, at once.
  std::expected<void, std::string> apply(const nlohmann::json& change);
  // Adds a change that comes once `calls` bridge calls have been made in all.
  void change_after_calls(std::uint64_t calls, nlohmann::json change);
  std::uint64_t calls() const;
  std::uint64_t calls(Call kind) const;
  std::int64_t live_references() const;
  std::int64_t live_references(JavaVm vm) const;
  // Uses of released references, second releases, unknown handles, wrong vmIDs.
  std::vector<std::string> misuses() const;
  // The latest releases (at most RELEASES_KEPT) in the order they came, as (vmID,
  // handle), and how many there were in all.
  std::vector<std::pair<JavaVm, JavaObject>> releases() const;
  std::uint64_t release_count() const;
  static constexpr std::size_t RELEASES_KEPT = 4096;
  Instant now() const { return time_.now(); }

 private:
  struct Rule {
    Call call;
    bool any_call = false;
    std::optional<JavaVm> vm;
    std::uint64_t skip = 0;
    std::optional<std::uint64_t> count;
    Duration delay{};
    std::uint64_t seen = 0;  // matching calls so far
  };
  struct Hang {
    WindowHandle handle = 0;
    Duration from{};
    Duration to{};
  };
  struct TimedChange {
    std::optional<std::uint64_t> after_calls;
    std::optional<Duration> at;
    nlohmann::json what;
    bool done = false;
  };
  struct Ref {
    JavaVm vm = 0;
    std::shared_ptr<Node> node;
  };

  explicit StandIn(Time time);
  std::expected<void, std::string> read_fixture(const nlohmann::json& fixture);

  // Counts the call, lets its delay pass, applies due changes; false when the call
  // is made to fail. Takes the lock itself (released while time passes).
  bool enter(Call kind, std::optional<JavaVm> vm);
  void apply_due_changes();  // under the lock
  std::expected<void, std::string> apply_locked(const nlohmann::json& change);
  JavaObject hand_out(JavaVm vm, std::shared_ptr<Node> node);  // under the lock
  std::shared_ptr<Node> resolve(JavaVm vm, JavaObject handle, std::string_view call);  // under the lock
  void misuse(std::string text);
  Window* window_of(WindowHandle handle);
  Window* window_of_root(const Node* root);

  Time time_;
  Instant origin_;
  mutable std::mutex mutex_;
  std::vector<Window> windows_;
  WindowHandle foreground_ = 0;
  std::vector<Rule> delays_;
  std::vector<Rule> failures_;
  std::vector<Hang> hangs_;
  std::vector<TimedChange> changes_;
  std::uint64_t calls_ = 0;
  std::array<std::uint64_t, CALL_KINDS> calls_by_kind_{};
  JavaObject next_handle_ = 0x1000;
  std::unordered_map<JavaObject, Ref> refs_;
  std::map<JavaVm, std::int64_t> live_;
  std::vector<std::string> misuses_;
  std::deque<std::pair<JavaVm, JavaObject>> releases_;
  std::uint64_t release_count_ = 0;
};

// In-process use. The entry points carry no context, so they serve the stand-in
// installed here (the shared library installs the fixture's on Windows_run).
void install(std::shared_ptr<StandIn> standin);
std::shared_ptr<StandIn> current();
BridgeEntryPoints entry_points();

// The window functions of a stand-in; `source` gives it (none: no windows).
class FixtureWindowSystem final : public WindowSystem {
 public:
  explicit FixtureWindowSystem(std::function<std::shared_ptr<StandIn>()> source) : source_(std::move(source)) {}
  explicit FixtureWindowSystem(std::shared_ptr<StandIn> standin)
      : source_([standin] { return standin; }) {}

  std::vector<WindowHandle> top_windows() override;
  std::u16string class_name(WindowHandle window) override;
  std::u16string title(WindowHandle window) override;
  bool is_hung(WindowHandle window) override;
  bool is_disabled(WindowHandle window) override;
  std::uint64_t property(WindowHandle window, std::string_view name) override;
  WindowHandle foreground() override;

 private:
  std::function<std::shared_ptr<StandIn>()> source_;
};

// The current stand-in of a shared library loaded from `library` (none before its
// Windows_run).
std::shared_ptr<StandIn> library_standin(const std::filesystem::path& library);

}  // namespace brelvano::bridge_standin
