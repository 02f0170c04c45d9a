// The window shell on GTK 3 and WebKitGTK 4.1: windows by label showing pages of the
// asset table, the page interface with its command and event bridge, file drops as
// the shell's drag events, dialogs, the opener, the one-instance hand-over, and the
// event loop, which ends only by an explicit exit with a code.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/assets.hpp"
#include "commands/dispatch.hpp"
#include "shell/app_handle.hpp"
#include "shell/single_instance.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace brelvano {

struct ShellConfig {
  AssetSource assets;
  std::string content_security_policy;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<const Clock> clock;
  // Every command of an allowed page; false: the name is not the program's.
  std::function<bool(const std::shared_ptr<AppHandle>&, CommandCall, Reply)> dispatch;
  // Runs once when the loop is ready; an error ends the start.
  std::function<std::expected<void, std::string>(const std::shared_ptr<AppHandle>&)> setup;
  std::function<void(AppHandle&, std::string_view label, WindowEvent)> window_event;
  std::function<void(AppHandle&, const HandOver&)> second_instance;
  std::optional<InstanceListener> instance;
  // Where the web views keep their storage (local storage of the pages).
  std::filesystem::path web_data;
  std::filesystem::path web_cache;
};

// Settles what WebKit reads from the environment: call it at the top of main, before
// any thread could read the environment.
void prepare_web_engine_environment();

class GtkShell final : public AppHandle {
 public:
  // Opens the display (X11); fails when there is none.
  static std::expected<std::shared_ptr<GtkShell>, std::string> create(ShellConfig config);
  ~GtkShell() override;

  // Runs setup, then the event loop until exit(code); returns the code.
  int run();

  void emit(std::string_view event, std::string payload) override;
  void emit_to(std::string_view window, std::string_view event, std::string payload) override;
  std::expected<void, std::string> run_on_main_thread(std::function<void()> closure) override;
  std::shared_ptr<Core> core() override;
  void manage(std::shared_ptr<Core> core) override;
  std::shared_ptr<Runtime> runtime() override { return config_.runtime; }
  std::shared_ptr<const Clock> clock() override { return config_.clock; }
  bool window_exists(std::string_view label) override;
  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  void show_window(std::string_view label) override;
  void unminimize(std::string_view label) override;
  std::optional<bool> has_focus(std::string_view label) override;
  void request_attention(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  void close_window(std::string_view label) override;
  void place_window(std::string_view label, const WindowPlacement& placement) override;
  void move_window(std::string_view label, std::int32_t x, std::int32_t y) override;
  void hide_window(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;
  std::optional<ScreenRect> work_area(ScreenPoint point) override;
  std::optional<std::uint64_t> native_window(std::string_view label) override;
  void set_owner(std::string_view label, std::uint64_t foreign_window) override;
  void show_dialog(FileDialog dialog, std::function<void(DialogAnswer)> done) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  void exit(int code) override;
  std::expected<void, std::string> restart(const std::filesystem::path& program) override;

  // The GTK objects of a window (UI thread), for X11 work and tests.
  GtkWidget* gtk_window(std::string_view label);
  WebKitWebView* web_view(std::string_view label);

  struct Window;

 private:
  explicit GtkShell(ShellConfig config);
  void deliver(WebKitWebView* view, const std::string& event, const std::string& payload);
  void emit_where(std::function<bool(const std::string&)> to, std::string event, std::string payload);

  ShellConfig config_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // UI thread
  std::mutex mutex_;  // guards the fields below
  std::set<std::string, std::less<>> labels_;
  std::shared_ptr<Core> core_;
  bool loop_ended_ = false;
  std::optional<int> exit_code_;
  void* loop_ = nullptr;  // GMainLoop

  friend struct ShellCallbacks;
};

}  // namespace brelvano
