// The tray icon and its menu: built once at setup, changed only by refresh_tray
// after each publication of the state.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/snapshot.hpp"
#include "platform/clipboard.hpp"
#include "platform/tray_icon.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;
class AppHandle;

// The live tray, kept in Core::tray. Only refresh_tray changes it after setup, and
// it holds Core::tray for its whole run, so that lock also covers the copy entries
// and the look.
struct TrayHandles {
  std::shared_ptr<TrayIcon> icon;
  std::shared_ptr<Clipboard> clipboard;
  TrayItem status = 0;
  TrayItem upload = 0;
  TrayItem pause = 0;
  TrayItem version = 0;
  std::vector<TrayTrip> shown_trips;  // the copy entries now in the menu
  std::vector<TrayItem> copy_items;
  std::optional<TrayItem> copy_separator;
  bool paused_icon_shown = false;
};

// The program's mark, as the pages draw it too (the setup's picture of the tray, the dock),
// and its paused look.
inline constexpr std::string_view MARK_ASSET = "/assets/mark.svg";
inline constexpr std::string_view PAUSED_MARK_ASSET = "/assets/mark-paused.svg";

// The tray icon's two looks, read from the pages' assets, so the tray shows the one mark
// the pages show.
std::expected<TrayImages, std::string> tray_images();

// The menu's first line and the tooltip's phrase.
std::string status_line(const AppState& app);
// "Version 1.4.0", with the pending update's state after " · ".
std::string version_line(const AppState& app);

// Builds the icon and its menu (UI thread); an error ends the setup.
std::expected<TrayHandles, std::string> build_tray(const std::shared_ptr<AppHandle>& app, const TrayFactory& make_icon,
                                                   std::shared_ptr<Clipboard> clipboard);

// Brings the tray in line with the newest waiting model. UI thread.
void refresh_tray(Core& core);

// A menu entry was chosen. UI thread.
void on_tray_menu(AppHandle& app, std::string_view id);
// An event on the icon itself: a released left click opens the main window. UI thread.
void on_tray_icon(AppHandle& app, const TrayIconEvent& event);

// The menu's upload entry: the file dialog of the manual trip, then "show-booking".
Task<> tray_upload_job(std::shared_ptr<Core> core);

// Puts the Reisecode on the clipboard (UI thread) and confirms it by a notification
// shown from a task, so the UI thread never waits for the notification server.
void copy_reisecode(Core& core, const std::string& code);

}  // namespace brelvano
