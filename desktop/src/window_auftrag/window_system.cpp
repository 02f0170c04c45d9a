/*
 * Chooses how the order-window reader sees the desktop's windows. When an X11 connection opens,
 * every question is passed through to that X11Windows object, held by shared_ptr. Otherwise the
 * answer is a set with no windows, no foreground (0), no properties and nothing hung or disabled.
 */
#include "window_auftrag/window_system.hpp"

#include "platform/x11_windows.hpp"

namespace brelvano {

namespace {

// Without a display there is no window of the booking program to find.
class NoWindows final : public WindowSystem {
 public:
  std::vector<WindowHandle> top_windows() override { return {}; }
  std::u16string class_name(WindowHandle) override { return {}; }
  std::u16string title(WindowHandle) override { return {}; }
  bool is_hung(WindowHandle) override { return false; }
  bool is_disabled(WindowHandle) override { return false; }
  std::uint64_t property(WindowHandle, std::string_view) override { return 0; }
  WindowHandle foreground() override { return 0; }
};

// The reader's questions answered from X11: a window is disabled while a modal
// window is transient for it.
class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(std::shared_ptr<X11Windows> x11) : x11_(std::move(x11)) {}

  std::vector<WindowHandle> top_windows() override { return x11_->stacking(); }
  std::u16string class_name(WindowHandle window) override { return x11_->class_name(window); }
  std::u16string title(WindowHandle window) override { return x11_->title(window); }
  bool is_hung(WindowHandle window) override { return x11_->is_hung(window); }
  // Disabled means here that a modal window is transient for this one, which is_blocked_by_dialog
  // in the reader takes as an open dialog.
  bool is_disabled(WindowHandle window) override { return x11_->has_modal_transient(window); }
  std::uint64_t property(WindowHandle window, std::string_view name) override {
    return x11_->cardinal_property(window, name);
  }
  WindowHandle foreground() override { return x11_->foreground(); }

 private:
  std::shared_ptr<X11Windows> x11_;
};

}  // namespace

std::shared_ptr<WindowSystem> desktop_window_system() {
  auto x11 = X11Windows::open();
  // A display that cannot be opened is no error: the reader then finds no window of the booking
  // program at all.
  if (!x11) return std::make_shared<NoWindows>();
  return std::make_shared<X11WindowSystem>(std::move(*x11));
}

// Wraps a connection the caller made, so its settings stay under the caller's control.
std::shared_ptr<WindowSystem> x11_window_system(std::shared_ptr<X11Windows> x11) {
  return std::make_shared<X11WindowSystem>(std::move(x11));
}

}  // namespace brelvano
