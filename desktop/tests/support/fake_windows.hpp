// Other programs' windows as a test sets them: which one is in front, their class,
// title, rectangle and frame; the hooks are recorded (the test calls the callbacks
// itself, as the hook thread would).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foreign_windows.hpp"

namespace brelvano::testing {

class FakeWindows final : public ForeignWindows {
 public:
  struct Shown {
    std::u16string class_name;
    std::u16string title;
    std::optional<ScreenRect> rect;
    FrameExtents frame;
  };

  ForeignWindow foreground() override;
  std::u16string class_name(ForeignWindow window) override;
  std::u16string title(ForeignWindow window) override;
  std::optional<ScreenRect> window_rect(ForeignWindow window) override;
  FrameExtents frame_extents(ForeignWindow window) override;
  bool bring_to_front(ForeignWindow window) override;
  ForeignWindow window_at(ScreenPoint point) override;
  std::expected<std::unique_ptr<WindowHooks>, std::string> start_hooks(WindowHookCallbacks callbacks) override;

  void put(ForeignWindow window, Shown shown);
  void set_rect(ForeignWindow window, std::optional<ScreenRect> rect);
  void set_foreground(ForeignWindow window);
  // The callbacks the last start_hooks got, and what the hooks were told to watch.
  WindowHookCallbacks hook_callbacks() const;
  int hooks_started() const;
  std::vector<ForeignWindow> watched() const;

 private:
  mutable std::mutex mutex_;
  std::map<ForeignWindow, Shown> windows_;
  ForeignWindow foreground_ = 0;
  WindowHookCallbacks callbacks_;
  int hooks_started_ = 0;
  std::shared_ptr<std::vector<ForeignWindow>> watched_ = std::make_shared<std::vector<ForeignWindow>>();
};

}  // namespace brelvano::testing
