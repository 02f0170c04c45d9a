// The tray icon with its menu, as the tray's model drives it. The real one is an
// indicator (StatusNotifierItem) on libayatana-appindicator3; tests use a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace brelvano {

enum class TrayLook : std::uint8_t { normal, paused };

// The icon's two looks, each an SVG document.
struct TrayImages {
  std::string normal;
  std::string paused;
};

struct TrayIconEvent {
  enum class Kind : std::uint8_t { click, double_click, enter, move, leave };
  enum class Button : std::uint8_t { left, right, middle };
  enum class State : std::uint8_t { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
};

// One menu entry as the model asks for it.
struct TrayEntry {
  std::string id;    // what a click reports; empty for a separator
  std::string text;  // as the model writes it: "&&" for "&"
  bool enabled = true;
  bool separator = false;
  // The entry a middle click on the icon chooses (an indicator has no left click).
  bool on_middle_click = false;
};

// A menu entry the backend made.
using TrayItem = std::uint64_t;

struct TrayCallbacks {
  std::function<void(const std::string& id)> menu;
  std::function<void(const TrayIconEvent& event)> icon;
};

// Every call on the UI thread.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::expected<TrayItem, std::string> insert(std::size_t position, const TrayEntry& entry) = 0;
  virtual std::expected<void, std::string> remove(TrayItem item) = 0;
  virtual std::expected<void, std::string> set_text(TrayItem item, std::string_view text) = 0;
  virtual std::expected<void, std::string> set_enabled(TrayItem item, bool enabled) = 0;
  virtual std::expected<void, std::string> set_look(TrayLook look) = 0;
  // A StatusNotifierItem has no tooltip; its title is what hosts show instead.
  virtual std::expected<void, std::string> set_tooltip(std::string_view text) = 0;
};

// Builds the tray icon on the UI thread, with the normal look, the tooltip and an
// empty menu.
using TrayFactory =
    std::function<std::expected<std::shared_ptr<TrayIcon>, std::string>(std::string_view tooltip, TrayCallbacks)>;

// The indicator `id`, its two looks written into `icon_folder`. Builds without a
// tray host too: it appears once a host turns up.
std::expected<std::shared_ptr<TrayIcon>, std::string> indicator_tray_icon(std::string_view id,
                                                                         const std::filesystem::path& icon_folder,
                                                                         const TrayImages& images,
                                                                         std::string_view tooltip,
                                                                         TrayCallbacks callbacks);

// A menu text for GTK: "&&" becomes "&", and every "_" is doubled so that none is
// taken for a mnemonic.
std::string gtk_menu_label(std::string_view text);

}  // namespace brelvano
