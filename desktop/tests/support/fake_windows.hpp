// Other programs' windows as a test sets them: which one is in front, their class,
// title, rectangle and frame; the hooks are recorded (the test calls the callbacks
// itself, as the hook thread would), and so are the pointer's moves, the clicks and
// the windows brought to the front.
#pragma once

#include <functional>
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
  std::optional<ScreenPoint> pointer() override;
  bool move_pointer(ScreenPoint point) override;
  int double_click() override;
  std::expected<std::unique_ptr<WindowHooks>, std::string> start_hooks(WindowHookCallbacks callbacks) override;

  void put(ForeignWindow window, Shown shown);
  void set_rect(ForeignWindow window, std::optional<ScreenRect> rect);
  void set_foreground(ForeignWindow window);
  // A window over every point (a viewer): window_at answers it until another window
  // is brought to the front, or for good when it `stays`. 0: none.
  void cover(ForeignWindow window, bool stays = false);
  // Whether the next start of the hooks fails (with this reason), and why the hooks
  // it starts hear no button presses (none: they do).
  void refuse_hooks(std::optional<std::string> reason);
  void no_button_presses(std::optional<std::string> reason);
  // How the next moves and clicks go: a refused move, fewer button events sent.
  void refuse_moves(bool refuse);
  void send_events(int count);
  // Runs after each double-click with the pointer's place (the program under it
  // opening the document).
  void when_double_clicked(std::function<void(ScreenPoint)> react);
  // "move X,Y", "double-click X,Y" in the order they happened.
  std::vector<std::string> input() const;
  std::vector<ForeignWindow> brought_to_front() const;
  // The callbacks the last start_hooks got, and what the hooks were told to watch.
  WindowHookCallbacks hook_callbacks() const;
  int hooks_started() const;
  std::vector<ForeignWindow> watched() const;

 private:
  mutable std::mutex mutex_;
  std::map<ForeignWindow, Shown> windows_;
  ForeignWindow foreground_ = 0;
  ForeignWindow cover_ = 0;
  bool cover_stays_ = false;
  ScreenPoint pointer_{5, 5};
  bool refuse_moves_ = false;
  int events_sent_ = 4;
  std::vector<std::string> input_;
  std::function<void(ScreenPoint)> react_;
  std::vector<ForeignWindow> brought_;
  WindowHookCallbacks callbacks_;
  int hooks_started_ = 0;
  std::optional<std::string> hooks_refused_;
  std::optional<std::string> no_button_presses_;
  std::shared_ptr<std::vector<ForeignWindow>> watched_ = std::make_shared<std::vector<ForeignWindow>>();
};

}  // namespace brelvano::testing
