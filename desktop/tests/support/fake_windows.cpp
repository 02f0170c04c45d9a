#include "fake_windows.hpp"

namespace brelvano::testing {
namespace {

class RecordedHooks final : public WindowHooks {
 public:
  RecordedHooks(std::mutex& mutex, std::shared_ptr<std::vector<ForeignWindow>> watched)
      : mutex_(mutex), watched_(std::move(watched)) {}
  void watch(ForeignWindow window) override {
    std::lock_guard lock(mutex_);
    watched_->push_back(window);
  }

 private:
  std::mutex& mutex_;
  std::shared_ptr<std::vector<ForeignWindow>> watched_;
};

}  // namespace

ForeignWindow FakeWindows::foreground() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::u16string FakeWindows::class_name(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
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
  if (!windows_.contains(window)) return false;
  foreground_ = window;
  return true;
}

ForeignWindow FakeWindows::window_at(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  for (const auto& [window, shown] : windows_)
    if (shown.rect && shown.rect->contains(point.x, point.y)) return window;
  return 0;
}

std::expected<std::unique_ptr<WindowHooks>, std::string> FakeWindows::start_hooks(WindowHookCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  callbacks_ = std::move(callbacks);
  ++hooks_started_;
  return std::make_unique<RecordedHooks>(mutex_, watched_);
}

void FakeWindows::put(ForeignWindow window, Shown shown) {
  std::lock_guard lock(mutex_);
  windows_[window] = std::move(shown);
}

void FakeWindows::set_rect(ForeignWindow window, std::optional<ScreenRect> rect) {
  std::lock_guard lock(mutex_);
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
  return *watched_;
}

}  // namespace brelvano::testing
