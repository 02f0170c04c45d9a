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
  // Whether the window is shown; none without the window.
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual void close_window(std::string_view label) = 0;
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
