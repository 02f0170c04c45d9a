/*
 * Implements FakeWindows as a table of windows behind one mutex, which every query, action and
 * test setter takes. Queries answer from the table and from the test-set foreground, cover and
 * pointer. Actions such as bring_to_front, move_pointer and double_click change that state and log
 * what happened, for the test to read back. start_hooks hands out RecordedHooks that share the
 * mutex and the watched list, so whatever the code under test asks the hooks to watch shows up in
 * watched().
 */
#include "fake_windows.hpp"

#include <fmt/format.h>

namespace brelvano::testing {
namespace {

class RecordedHooks final : public WindowHooks {
 public:
  // The mutex is held by reference to the FakeWindows that made these hooks, so the hooks must not
  // outlive it; the watched list is shared and outlives either.
  RecordedHooks(std::mutex& mutex, std::shared_ptr<std::vector<ForeignWindow>> watched,
                std::optional<std::string> no_button_presses)
      : mutex_(mutex), watched_(std::move(watched)), no_button_presses_(std::move(no_button_presses)) {}
  void watch(ForeignWindow window) override {
    std::lock_guard lock(mutex_);
    watched_->push_back(window);
  }
  // A copy taken at start: a later no_button_presses call only affects hooks started after it.
  std::optional<std::string> no_button_presses() const override { return no_button_presses_; }

 private:
  std::mutex& mutex_;
  std::shared_ptr<std::vector<ForeignWindow>> watched_;
  std::optional<std::string> no_button_presses_;
};

}  // namespace

ForeignWindow FakeWindows::foreground() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::u16string FakeWindows::class_name(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  // Unknown windows get an empty string here; the lookups below give a missing rect and default
  // frame extents.
  return found == windows_.end() ? std::u16string() : found->second.class_name;
}

std::u16string FakeWindows::title(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? std::u16string() : found->second.title;
}

std::optional<ScreenRect> FakeWindows::window_rect(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? std::nullopt : found->second.rect;
}

FrameExtents FakeWindows::frame_extents(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? FrameExtents{} : found->second.frame;
}

bool FakeWindows::bring_to_front(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  // Every attempt is logged, including failed ones for windows never put.
  brought_.push_back(window);
  if (!windows_.contains(window)) return false;
  foreground_ = window;
  // Bringing any other window forward removes a cover unless it stays; bringing the cover itself
  // forward keeps it.
  if (window != cover_ && !cover_stays_) cover_ = 0;
  return true;
}

ForeignWindow FakeWindows::window_at(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  if (cover_ != 0) return cover_;
  // Without a cover, the first window in ascending handle order whose rect contains the point
  // answers. With windows 3 and 7 both over it, 3 answers, whichever is in front.
  for (const auto& [window, shown] : windows_)
    if (shown.rect && shown.rect->contains(point.x, point.y)) return window;
  return 0;
}

std::optional<ScreenPoint> FakeWindows::pointer() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

bool FakeWindows::move_pointer(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  // A refused move leaves both the pointer and the input log unchanged.
  if (refuse_moves_) return false;
  pointer_ = point;
  input_.push_back(fmt::format("move {},{}", point.x, point.y));
  return true;
}

int FakeWindows::double_click() {
  std::unique_lock lock(mutex_);
  input_.push_back(fmt::format("double-click {},{}", pointer_.x, pointer_.y));
  // Reports events_sent_, which is 4 unless send_events changed it, whatever the click did.
  int sent = events_sent_;
  auto react = react_;
  ScreenPoint at = pointer_;
  // Unlocked before react runs, because react may call back into this object and std::mutex is not
  // recursive.
  lock.unlock();
  if (react) react(at);
  return sent;
}

void FakeWindows::when_double_clicked(std::function<void(ScreenPoint)> react) {
  std::lock_guard lock(mutex_);
  react_ = std::move(react);
}

void FakeWindows::cover(ForeignWindow window, bool stays) {
  std::lock_guard lock(mutex_);
  cover_ = window;
  cover_stays_ = stays;
}

void FakeWindows::refuse_moves(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_moves_ = refuse;
}

void FakeWindows::send_events(int count) {
  std::lock_guard lock(mutex_);
  events_sent_ = count;
}

std::vector<std::string> FakeWindows::input() const {
  std::lock_guard lock(mutex_);
  return input_;
}

std::vector<ForeignWindow> FakeWindows::brought_to_front() const {
  std::lock_guard lock(mutex_);
  return brought_;
}

std::expected<std::unique_ptr<WindowHooks>, std::string> FakeWindows::start_hooks(WindowHookCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  // A refused start stores neither the callbacks nor the count.
  if (hooks_refused_) return std::unexpected(*hooks_refused_);
  callbacks_ = std::move(callbacks);
  ++hooks_started_;
  // Each successful start replaces the stored callbacks, so hook_callbacks returns those of the
  // latest start.
  return std::make_unique<RecordedHooks>(mutex_, watched_, no_button_presses_);
}

void FakeWindows::refuse_hooks(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  hooks_refused_ = std::move(reason);
}

void FakeWindows::no_button_presses(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  no_button_presses_ = std::move(reason);
}

void FakeWindows::put(ForeignWindow window, Shown shown) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier entry for the same window.
  windows_[window] = std::move(shown);
}

void FakeWindows::set_rect(ForeignWindow window, std::optional<ScreenRect> rect) {
  std::lock_guard lock(mutex_);
  // For a window never put, operator[] creates it with empty names and a default frame.
  windows_[window].rect = rect;
}

void FakeWindows::set_foreground(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  foreground_ = window;
}

WindowHookCallbacks FakeWindows::hook_callbacks() const {
  std::lock_guard lock(mutex_);
  return callbacks_;
}

int FakeWindows::hooks_started() const {
  std::lock_guard lock(mutex_);
  return hooks_started_;
}

std::vector<ForeignWindow> FakeWindows::watched() const {
  std::lock_guard lock(mutex_);
  // Copied under the same mutex that the hooks take when they append.
  return *watched_;
}

}  // namespace brelvano::testing
