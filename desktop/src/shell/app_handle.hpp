// What the core needs of the window shell: events to the pages, closures run on the
// UI thread, the shared Core, windows by label, dialogs, the opener, the exit and the
// restart after an update.
// The GTK shell implements it; tests use a recording fake.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foreign_windows.hpp"

namespace brelvano {

struct Core;
class Runtime;
class Clock;

// A window the shell creates at run time, showing one page of the asset table.
struct WindowSpec {
  std::string label;  // "main", "dock"
  std::string page;   // asset key without the leading "/", e.g. "index.html"
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  std::uint32_t background = 0xffffffff;  // RGBA
  bool decorated = true;     // title bar and frame
  bool resizable = true;
  bool focus_on_map = true;  // takes the keyboard focus when shown (a click still gives it)
  bool in_taskbar = true;    // listed in the taskbar and the pager
};

// Where a window goes, in the screen's physical pixels: the top-left corner of its
// frame and the size of its own area.
struct WindowPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

// Window events the shell reports to its window-event hook.
enum class WindowEvent : std::uint8_t {
  resized,
  moved,
  focused,
  unfocused,
  drag_enter,
  drag_over,
  drag_drop,
  drag_leave,
  close_requested,
  destroyed,
};

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.pdf"
};

struct FileDialog {
  enum class Kind : std::uint8_t { open_file, open_files, pick_folder };
  Kind kind = Kind::open_file;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> owner;  // label of the window the dialog belongs to
  std::optional<std::filesystem::path> start_folder;
};

// The chosen entries as URIs (a portal may answer with non-file URIs), or none when
// the dialog was cancelled.
using DialogAnswer = std::optional<std::vector<std::string>>;

// Shared so that tasks started from a window action can keep it.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with a JSON payload to every page.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // Sends an event to the page of one window ("main", "dock").
  virtual void emit_to(std::string_view window, std::string_view event, std::string payload) = 0;
  // Runs the closure on the UI thread; fails once the UI loop has ended.
  virtual std::expected<void, std::string> run_on_main_thread(std::function<void()> closure) = 0;

  // The shared Core once setup has handed it over; empty before.
  virtual std::shared_ptr<Core> core() = 0;
  virtual void manage(std::shared_ptr<Core> core) = 0;
  // The asynchronous runtime and the clock the shell's tasks run on.
  virtual std::shared_ptr<Runtime> runtime() = 0;
  virtual std::shared_ptr<const Clock> clock() = 0;

  // Any thread.
  virtual bool window_exists(std::string_view label) = 0;
  // UI thread only.
  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  // Shows the window and gives it the keyboard focus; nothing without the window.
  virtual void show_window(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  // Whether the window has the keyboard focus; none without the window.
  virtual std::optional<bool> has_focus(std::string_view label) = 0;
  // Draws the user's eye to the window without taking the focus (urgency hint).
  virtual void request_attention(std::string_view label) = 0;
  // Whether the window is shown; none without the window.
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual void close_window(std::string_view label) = 0;
  // A window placed beside another program's windows (the dock). Sizes and moves it
  // and shows it without taking the focus.
  virtual void place_window(std::string_view label, const WindowPlacement& placement) = 0;
  // Moves its frame's corner to (x, y) in physical pixels, keeping its size.
  virtual void move_window(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual void hide_window(std::string_view label) = 0;
  // Physical pixels per logical one; none without the window.
  virtual std::optional<double> scale_factor(std::string_view label) = 0;
  // The work area (the monitor less the desktop's panels) of the monitor at the point, or
  // of the one nearest to it, in physical pixels; none where the shell cannot tell.
  virtual std::optional<ScreenRect> work_area(ScreenPoint point);
  // The window's id on the desktop; none without the window.
  virtual std::optional<std::uint64_t> native_window(std::string_view label) = 0;
  // Keeps the window above another program's window and with it (transient for it).
  virtual void set_owner(std::string_view label, std::uint64_t foreign_window) = 0;
  // Native dialog; `done` runs on the UI thread with the answer.
  virtual void show_dialog(FileDialog dialog, std::function<void(DialogAnswer)> done) = 0;
  // Hands a URL to the desktop's default handler (never a shell).
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // Leaves the event loop and ends the process with the code.
  virtual void exit(int code) = 0;
  // Starts the program file in this process's place (after an update has replaced
  // it); comes back only with the failure. Shells that cannot do it refuse.
  virtual std::expected<void, std::string> restart(const std::filesystem::path& program);
};

}  // namespace brelvano
