#include "window_auftrag/window_system.hpp"

namespace brelvano {

namespace {

// Seam: the X11 window functions come with the dock's window handling.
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

}  // namespace

std::shared_ptr<WindowSystem> desktop_window_system() { return std::make_shared<NoWindows>(); }

}  // namespace brelvano
