/*
 * Implements AppHandle with GTK 3 and WebKitGTK, forced onto the X11 backend. Each window is a
 * Window record that owns a web view showing pages from the app scheme. The ShellCallbacks
 * functions receive that record as their signal data. Those callbacks serve assets from the
 * config, send page messages to config_.dispatch with a one-shot PageAnswer, refuse foreign
 * navigation, and turn size, focus and drag changes into events for the page and the window_event
 * hook. windows_ is touched only on the UI thread. labels_, loop_, loop_ended_, exit_code_ and
 * core_ sit behind mutex_ so any thread can read them. Work from other threads reaches the UI
 * thread through idle_call.
 */
#include "shell/gtk_shell.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "app/context.hpp"
#include "platform/processes.hpp"
#include "runtime/runtime.hpp"
#include "shell/page_interface.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with the names above.
#include <gdk/gdkx.h>

namespace brelvano {

// One record per window, owned by windows_ through a unique_ptr. Its raw pointer is the data of
// every signal handler, so the record may be freed only in on_destroy or after its handlers are
// disconnected.
struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last size and position seen in configure events, kept so that only real changes are
  // reported.
  int width = 0, height = 0, x = 0, y = 0;
  std::uint64_t owner = 0;  // the other program's window it is transient for
  // Holds a reference to the GdkWindow wrapping the foreign window; it is released when the owner
  // changes or the window is destroyed.
  GdkWindow* owner_window = nullptr;
  // A drag over the window: its paths arrive asynchronously, and GTK sends "leave"
  // right before "drop", so a leave is acted on only when no drop follows.
  bool drag_active = false;
  // True once drag-enter has been sent, which happens only after the first batch of paths has
  // arrived.
  bool drag_entered = false;
  // Set by a drop, so that the next data answer is treated as the drop and not as the enter.
  bool drag_dropping = false;
  // The id of an idle source carrying a pending leave; 0 when none is pending.
  guint drag_leave_source = 0;
};

namespace {

// The only drag target the main window accepts.
constexpr const char* URI_LIST = "text/uri-list";

// WebKit's memory-pressure monitor re-reads /proc/meminfo a byte at a time every few
// seconds in this process, window or not, to tell the page processes of pressure on
// the whole system; with it off the page processes also leave their own polls. Our
// pages are small and local, and a page process that fails is reloaded.
constexpr const char* NO_MEMORY_PRESSURE_MONITOR = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

// Runs the closure on the UI thread's loop; callable from any thread.
void idle_call(std::function<void()> closure) {
  // The closure is moved to the heap. The source removes itself after one run, and the destroy
  // notify then deletes the closure, so each closure runs once and is freed exactly once.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(closure)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The answer to one page message; sent once, always on the UI thread.
//
// It goes back as the text of the reply's error message, which WebKit hands to the page
// as it is; the page interface reads the answer from it. A reply value would have to be
// made in the script context the message came in, and WebKit lets go of that context
// after 10 s without messages: one kept for a later answer is freed with our last
// reference and leaves freed strings behind in the engine, which reads them again when
// it next answers or releases its own context.
class PageAnswer {
 public:
  // Takes its own reference to the reply, since WebKit's reference does not outlive the signal.
  explicit PageAnswer(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ~PageAnswer() {
    // The last reference may go on a worker thread; WebKit objects are released on
    // the UI thread.
    idle_call([reply = reply_] { webkit_script_message_reply_unref(reply); });
  }
  PageAnswer(const PageAnswer&) = delete;
  PageAnswer& operator=(const PageAnswer&) = delete;

  // The answer's JSON text reaches the page as a string, never as script text.
  static void send(const std::shared_ptr<PageAnswer>& self, std::string json) {
    // exchange makes the first send win. A second reply, such as an answer and then an error from
    // the same dispatch, is dropped.
    if (self->sent_.exchange(true)) return;
    // The text is made valid UTF-8 before it is passed on as a C string. The shared_ptr inside the
    // closure keeps the reply alive until the idle call runs.
    idle_call([self, text = lossy_utf8(json)] {
      webkit_script_message_reply_return_error_message(self->reply_, text.c_str());
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  std::atomic<bool> sent_{false};
};

// Builds a CSS rule from the top byte down. For example, 0x336699ff gives "rgba(51, 102, 153,
// 1.000)", with alpha scaled to 0 to 1.
std::string rgba_css(std::uint32_t rgba) {
  return fmt::format("window {{ background-color: rgba({}, {}, {}, {:.3f}); }}", (rgba >> 24) & 0xff,
                     (rgba >> 16) & 0xff, (rgba >> 8) & 0xff, (rgba & 0xff) / 255.0);
}

// The same byte order as rgba_css, with every channel scaled to 0 to 1.
GdkRGBA gdk_rgba(std::uint32_t rgba) {
  return GdkRGBA{((rgba >> 24) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0, ((rgba >> 8) & 0xff) / 255.0,
                 (rgba & 0xff) / 255.0};
}

// URIs that g_filename_from_uri cannot turn into a local path are dropped, so a drop with no local
// files gives an empty list.
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) paths.push_back(lossy_utf8(path));
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

// Checks only the offered targets; the data itself is fetched later, with gtk_drag_get_data.
bool offers_uris(GdkDragContext* context) {
  GdkAtom wanted = gdk_atom_intern_static_string(URI_LIST);
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == wanted) return true;
  return false;
}

}  // namespace

// GTK and WebKit callbacks; friends of the shell.
struct ShellCallbacks {
  // Answers with the error code 404 when asset_key rejects the URI or the config has no asset
  // under that key.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    auto key = asset_key(webkit_uri_scheme_request_get_uri(request));
    std::optional<std::string> bytes = key ? shell->config_.assets(*key) : std::nullopt;
    if (!bytes) {
      GError* error = g_error_new_literal(g_quark_from_static_string("brelvano-app"), 404, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto size = static_cast<gint64>(bytes->size());
    // g_bytes_new copies the bytes. The memory stream holds its own reference to them, so both
    // local references can be dropped at once.
    GBytes* body = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    std::string type(mime_type(*key));
    // The content type gets only the part before any ';'. The full string, parameters included,
    // goes into the Content-Type header.
    webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // Every asset response carries the configured content security policy and nosniff.
    soup_message_headers_append(headers, "Content-Security-Policy", shell->config_.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // Each path through this handler sends one answer or hands the answer to dispatch, and always
  // returns TRUE. The checks run in order: the window's current URI must be allowed to send
  // commands, then the message must be a string, then it must parse.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    GtkShell* shell = w->shell;
    auto answer = std::make_shared<PageAnswer>(reply);
    const char* uri = webkit_web_view_get_uri(w->view);
    // The check uses both the window's label and the URI it shows at this moment, so a page that
    // has navigated elsewhere is refused.
    if (!uri || !accepts_commands(w->label, uri)) {
      log::to("window").warn("command refused from window {}", w->label);
      PageAnswer::send(answer, refusal_json(COMMANDS_NOT_ALLOWED));
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      PageAnswer::send(answer, refusal_json("malformed message"));
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    auto parsed = parse_page_message(text);
    g_free(text);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
      PageAnswer::send(answer, refusal_json(*reason));
      return TRUE;
    }
    auto& request = std::get<PageRequest>(parsed);
    // The close request is answered before the window is asked to close.
    if (std::holds_alternative<CloseRequest>(request)) {
      PageAnswer::send(answer, answer_json("null"));
      shell->close_window(w->label);
    } else if (std::holds_alternative<VersionRequest>(request)) {
      PageAnswer::send(answer, answer_json(nlohmann::json(std::string(APP_VERSION)).dump()));
    } else {
      auto& invoke = std::get<InvokeRequest>(request);
      std::string name = invoke.command;
      // Both closures hold the shared PageAnswer. Dispatch can therefore reply later, from any
      // thread, and the reply still reaches the page through idle_call.
      Reply replies{
          [answer](std::string json) { PageAnswer::send(answer, answer_json(json)); },
          [answer](nlohmann::json error) { PageAnswer::send(answer, refusal_json(error)); },
      };
      auto self = std::static_pointer_cast<GtkShell>(shell->shared_from_this());
      // Without a dispatch function, or when dispatch returns false, the page is told the command
      // is unknown.
      bool handled = shell->config_.dispatch &&
                     shell->config_.dispatch(self, CommandCall{name, std::move(invoke.args), w->label}, replies);
      if (!handled) PageAnswer::send(answer, unknown_command_json(name));
    }
    return TRUE;
  }

  // Navigation is allowed only to URIs that asset_key accepts. Requests to open a new window are
  // always ignored. A response whose MIME type WebKit cannot show is ignored instead of
  // downloaded. Returning FALSE leaves the remaining decisions to WebKit's default.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && asset_key(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          log::to("window").info("navigation refused: {}", lossy_utf8(uri ? uri : ""));
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);  // never a download
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  }

  // Returning no web view means WebKit opens no new window.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The web view reloads the same page in a fresh process.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    log::to("window").warn("page process of window {} ended ({}), reloading", w->label, static_cast<int>(reason));
    webkit_web_view_reload(view);
  }

  // Does nothing when the config has no window_event hook.
  static void report(GtkShell::Window* w, WindowEvent event) {
    if (w->shell->config_.window_event) w->shell->config_.window_event(*w->shell, w->label, event);
  }

  // Returning FALSE lets GTK's default handler destroy the window after the hook has heard of it.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    report(static_cast<GtkShell::Window*>(data), WindowEvent::close_requested);
    return FALSE;  // the window is destroyed; the program goes on
  }

  // Cancels a pending drag leave and releases the owner reference, because neither may outlive the
  // record. The label leaves labels_ under the mutex. The map entry is erased only if it still
  // points at this record, and the record is moved out first. That keeps it alive while the
  // destroyed event is reported, and frees it at the end of this scope.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    GtkShell* shell = w->shell;
    std::string label = w->label;
    if (w->drag_leave_source) g_source_remove(w->drag_leave_source);
    if (w->owner_window) g_object_unref(std::exchange(w->owner_window, nullptr));
    {
      std::lock_guard lock(shell->mutex_);
      shell->labels_.erase(label);
    }
    auto found = shell->windows_.find(label);
    if (found != shell->windows_.end() && found->second.get() == w) {
      auto owned = std::move(found->second);
      shell->windows_.erase(found);
      report(owned.get(), WindowEvent::destroyed);
    }
  }

  // When both size and position change, resized is reported before moved.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (event->width != w->width || event->height != w->height) {
      w->width = event->width;
      w->height = event->height;
      report(w, WindowEvent::resized);
    }
    if (event->x != w->x || event->y != w->y) {
      w->x = event->x;
      w->y = event->y;
      report(w, WindowEvent::moved);
    }
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    report(static_cast<GtkShell::Window*>(data), WindowEvent::focused);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    report(static_cast<GtkShell::Window*>(data), WindowEvent::unfocused);
    return FALSE;
  }

  // The payload holds the position, and the paths only when they are given. nlohmann sorts keys,
  // so the output looks like {"paths":[...],"position":{"x":10,"y":20}}.
  static std::string drag_payload(const std::vector<std::string>* paths, int x, int y) {
    nlohmann::json payload{{"position", {{"x", x}, {"y", y}}}};
    if (paths) payload["paths"] = *paths;
    return payload.dump();
  }

  static void emit_drag(GtkShell::Window* w, std::string_view event, std::string payload) {
    w->shell->emit_to(w->label, event, std::move(payload));
  }

  // A drag without URIs is answered with no action and never changes the drag state.
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!offers_uris(context)) {
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return TRUE;
    }
    // A motion after a leave means the drag came back, so the pending leave is cancelled.
    if (w->drag_leave_source) {
      g_source_remove(w->drag_leave_source);
      w->drag_leave_source = 0;
    }
    // The first motion only requests the paths; drag-enter is sent from on_drag_data once they
    // arrive. Motions before that send nothing. Motions after it send drag-over.
    if (!w->drag_active) {
      w->drag_active = true;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
    } else if (w->drag_entered) {
      emit_drag(w, "drag-over", drag_payload(nullptr, x, y));
      report(w, WindowEvent::drag_over);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  // The leave is deferred to an idle call, because GTK sends leave just before drop. If a drop has
  // set drag_dropping by the time the idle call runs, the leave is skipped and the drag state
  // stays for the drop.
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!w->drag_active || w->drag_leave_source) return;
    w->drag_leave_source = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* w = static_cast<GtkShell::Window*>(data);
          w->drag_leave_source = 0;
          if (w->drag_dropping) return G_SOURCE_REMOVE;
          bool entered = w->drag_entered;
          w->drag_active = w->drag_entered = false;
          // A leave is reported only when an enter was, so the page never sees an unmatched leave.
          if (entered) {
            emit_drag(w, "drag-leave", "null");
            report(w, WindowEvent::drag_leave);
          }
          return G_SOURCE_REMOVE;
        },
        w);
  }

  // drag_dropping is set before the data is requested, so on_drag_data treats this answer as the
  // drop.
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!offers_uris(context)) return FALSE;
    w->drag_dropping = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    std::vector<std::string> paths = local_paths(selection);
    if (w->drag_dropping) {
      emit_drag(w, "drag-drop", drag_payload(&paths, x, y));
      report(w, WindowEvent::drag_drop);
      // The drop counts as successful only when at least one local path came through. All three
      // flags are cleared, ready for the next drag.
      gtk_drag_finish(context, !paths.empty(), FALSE, time);
      w->drag_active = w->drag_entered = w->drag_dropping = false;
    } else if (w->drag_active && !w->drag_entered) {
      w->drag_entered = true;
      emit_drag(w, "drag-enter", drag_payload(&paths, x, y));
      report(w, WindowEvent::drag_enter);
    }
  }
};

// The last argument 0 keeps a value already present in the environment.
void prepare_web_engine_environment() { ::setenv(NO_MEMORY_PRESSURE_MONITOR, "1", 0); }

// GTK is initialized once per process with the X11 backend. If the display cannot be opened, that
// result is cached, so every later call fails the same way.
std::expected<std::shared_ptr<GtkShell>, std::string> GtkShell::create(ShellConfig config) {
  static bool display_open = [] {
    gdk_set_allowed_backends("x11");  // the dock and the window functions need X11
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  if (!display_open) return std::unexpected(std::string("cannot open the display"));
  // The shell must be held by a shared_ptr, because it later calls shared_from_this.
  auto shell = std::shared_ptr<GtkShell>(new GtkShell(std::move(config)));
  if (shell->config_.instance) {
    // Read off the UI thread; only a whole hand-over is brought to it.
    std::weak_ptr<GtkShell> weak = shell;
    // Hand-overs from another instance arrive off the UI thread and are moved to it whole. The
    // weak pointer drops them once the shell is gone.
    shell->config_.instance->serve([weak](HandOver launch) {
      idle_call([weak, launch = std::move(launch)] {
        auto self = weak.lock();
        if (self && self->config_.second_instance) self->config_.second_instance(*self, launch);
      });
    });
  }
  return shell;
}

// All windows share one web context. Its data and cache directories come from the config. The app
// scheme is served by serve_asset, with this shell as the data, and is registered as secure and as
// CORS-enabled.
GtkShell::GtkShell(ShellConfig config) : config_(std::move(config)) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", config_.web_data.c_str(), "base-cache-directory", config_.web_cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(APP_SCHEME).c_str(), ShellCallbacks::serve_asset, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());
}

GtkShell::~GtkShell() {
  for (auto& [label, w] : windows_) {
    // The handlers are disconnected before each destroy, so on_destroy does not change windows_
    // while this loop walks it.
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  windows_.clear();
  g_object_unref(context_);
}

// loop_ is published under the mutex so that exit can quit the loop from any thread.
int GtkShell::run() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    std::lock_guard lock(mutex_);
    loop_ = loop;
  }
  auto self = std::static_pointer_cast<GtkShell>(shared_from_this());
  // setup is queued as an idle call, so it runs only once the loop is running. If it fails, the
  // reason goes to stderr and the process exits with code 101.
  run_on_main_thread([self] {
    if (!self->config_.setup) return;
    auto ready = self->config_.setup(self);
    if (!ready) {
      std::fprintf(stderr, "%s could not start: %s\n", PRODUCT_NAME.data(), ready.error().c_str());
      self->exit(101);
    }
  });
  g_main_loop_run(loop);
  {
    std::lock_guard lock(mutex_);
    // Once loop_ended_ is set, run_on_main_thread refuses new closures.
    loop_ended_ = true;
    loop_ = nullptr;
  }
  g_main_loop_unref(loop);
  std::lock_guard lock(mutex_);
  // Returns the first exit code given, or 0 when none was.
  return exit_code_.value_or(0);
}

void GtkShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only the first exit code is kept; later calls still quit the loop.
  if (!exit_code_) exit_code_ = code;
  if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

// exec_program comes back only when it fails, so its text is always returned as the error.
std::expected<void, std::string> GtkShell::restart(const std::filesystem::path& program) {
  // Nothing is torn down: every state file was written when it changed.
  return std::unexpected(exec_program(program));
}

std::expected<void, std::string> GtkShell::run_on_main_thread(std::function<void()> closure) {
  {
    std::lock_guard lock(mutex_);
    if (loop_ended_) return std::unexpected(std::string("the event loop has ended"));
  }
  idle_call(std::move(closure));
  return {};
}

std::shared_ptr<Core> GtkShell::core() {
  std::lock_guard lock(mutex_);
  return core_;
}

void GtkShell::manage(std::shared_ptr<Core> core) {
  std::lock_guard lock(mutex_);
  core_ = std::move(core);
}

void GtkShell::emit(std::string_view event, std::string payload) {
  emit_where([](const std::string&) { return true; }, std::string(event), std::move(payload));
}

void GtkShell::emit_to(std::string_view window, std::string_view event, std::string payload) {
  emit_where([window = std::string(window)](const std::string& label) { return label == window; }, std::string(event),
             std::move(payload));
}

// The queued closure holds only a weak reference, so a pending event does not keep the shell
// alive. windows_ is walked on the UI thread, where it is safe to read.
void GtkShell::emit_where(std::function<bool(const std::string&)> to, std::string event, std::string payload) {
  auto weak = std::weak_ptr<AppHandle>(shared_from_this());
  auto posted = run_on_main_thread([weak, to = std::move(to), event = std::move(event), payload = std::move(payload)] {
    auto strong = weak.lock();
    if (!strong) return;
    auto* shell = static_cast<GtkShell*>(strong.get());
    for (auto& [label, w] : shell->windows_)
      if (to(label)) shell->deliver(w->view, event, payload);
  });
  (void)posted;  // once the loop has ended there is no page left to tell
}

// Only pages showing an app asset get events. The name and payload are passed as string arguments
// to the DELIVER_EVENT function, never spliced into the script text.
void GtkShell::deliver(WebKitWebView* view, const std::string& event, const std::string& payload) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !asset_key(uri)) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", lossy_utf8(event).c_str());
  g_variant_dict_insert(&args, "payload", "s", lossy_utf8(payload).c_str());
  webkit_web_view_call_async_javascript_function(view, DELIVER_EVENT.data(), static_cast<gssize>(DELIVER_EVENT.size()),
                                                 g_variant_dict_end(&args), nullptr, page_url("").c_str(), nullptr,
                                                 nullptr, nullptr);
}

bool GtkShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return labels_.contains(label);
}

// UI thread only. A label that already exists is refused. The page starts loading before the
// window is shown, and the label is entered in labels_ only once the window is fully set up.
std::expected<void, std::string> GtkShell::create_window(const WindowSpec& spec) {
  if (windows_.contains(spec.label)) return std::unexpected(fmt::format("a window {} exists", spec.label));
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = spec.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  gtk_window_set_decorated(window, spec.decorated);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_focus_on_map(window, spec.focus_on_map);
  gtk_window_set_skip_taskbar_hint(window, !spec.in_taskbar);
  gtk_window_set_skip_pager_hint(window, !spec.in_taskbar);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  // The window's CSS background shows the spec's colour before the page paints.
  gtk_css_provider_load_from_data(css, rgba_css(spec.background).c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The page interface script goes into the top frame only, and only for pages on the app scheme
  // with the host "app".
  const gchar* app_pages[] = {"brelvano-app://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(page_interface_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(MESSAGE_HANDLER).c_str(),
                                                                         nullptr);
  // on_message receives this window's record, so it knows which label the message came from.
  g_signal_connect(content, ("script-message-with-reply-received::" + std::string(MESSAGE_HANDLER)).c_str(),
                   G_CALLBACK(ShellCallbacks::on_message), w.get());
  // Developer tools, script-opened windows and file URL access are all turned off.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      // The pages are plain documents: drawing them without GL compositing gets the
      // first frame up sooner and keeps the page process smaller.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, nullptr));
  // The web view keeps its own references to the content manager and the settings.
  g_object_unref(content);
  g_object_unref(settings);
  GdkRGBA background = gdk_rgba(spec.background);
  webkit_web_view_set_background_color(w->view, &background);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(ShellCallbacks::on_create), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(ShellCallbacks::on_web_process_terminated), w.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(ShellCallbacks::on_configure), w.get());
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(ShellCallbacks::on_focus_in), w.get());
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(ShellCallbacks::on_focus_out), w.get());

  // Files dropped on a window never reach the page as a navigation: the web view
  // stops being a drop target and the window takes the drop itself.
  gtk_drag_dest_unset(GTK_WIDGET(w->view));
  // Only the main window accepts dropped files.
  if (spec.label == "main") {
    GtkTargetEntry uris{const_cast<gchar*>(URI_LIST), 0, 0};
    // With no default behaviours, the motion, drop and data callbacks do all the work, including
    // the calls to gdk_drag_status and gtk_drag_finish.
    gtk_drag_dest_set(w->window, static_cast<GtkDestDefaults>(0), &uris, 1, GDK_ACTION_COPY);
    g_signal_connect(w->window, "drag-motion", G_CALLBACK(ShellCallbacks::on_drag_motion), w.get());
    g_signal_connect(w->window, "drag-leave", G_CALLBACK(ShellCallbacks::on_drag_leave), w.get());
    g_signal_connect(w->window, "drag-drop", G_CALLBACK(ShellCallbacks::on_drag_drop), w.get());
    g_signal_connect(w->window, "drag-data-received", G_CALLBACK(ShellCallbacks::on_drag_data), w.get());
  }

  gtk_widget_show(GTK_WIDGET(w->view));
  webkit_web_view_load_uri(w->view, page_url(spec.page).c_str());
  // A window with visible false is created and its page loaded, but it stays hidden until shown.
  if (spec.visible) gtk_widget_show(w->window);
  {
    std::lock_guard lock(mutex_);
    labels_.insert(spec.label);
  }
  windows_.emplace(spec.label, std::move(w));
  return {};
}

// Both lookups give null for an unknown label and read windows_, so they belong to the UI thread.
GtkWidget* GtkShell::gtk_window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->window;
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->view;
}

void GtkShell::show_window(std::string_view label) {
  if (GtkWidget* window = gtk_window(label)) {
    gtk_widget_show(window);
    // gtk_window_present raises the window and asks the window manager to focus it.
    gtk_window_present(GTK_WINDOW(window));
  }
}

void GtkShell::unminimize(std::string_view label) {
  if (GtkWidget* window = gtk_window(label)) gtk_window_deiconify(GTK_WINDOW(window));
}

std::optional<bool> GtkShell::has_focus(std::string_view label) {
  GtkWidget* window = gtk_window(label);
  if (!window) return std::nullopt;
  return gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
}

void GtkShell::request_attention(std::string_view label) {
  if (GtkWidget* window = gtk_window(label)) gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE);
}

std::optional<bool> GtkShell::is_visible(std::string_view label) {
  GtkWidget* window = gtk_window(label);
  if (!window) return std::nullopt;
  return gtk_widget_get_visible(window) != FALSE;
}

void GtkShell::close_window(std::string_view label) {
  if (GtkWidget* window = gtk_window(label)) gtk_window_close(GTK_WINDOW(window));
}

void GtkShell::place_window(std::string_view label, const WindowPlacement& placement) {
  GtkWidget* widget = gtk_window(label);
  if (!widget) return;
  GtkWindow* window = GTK_WINDOW(widget);
  // GTK counts in logical pixels.
  double scale = gtk_widget_get_scale_factor(widget);
  // Physical pixels are divided by the scale and rounded down, with at least 1. For example, at
  // scale 2, a width of 601 gives 300.
  int width = std::max(1, static_cast<int>(placement.width / scale));
  int height = std::max(1, static_cast<int>(placement.height / scale));
  // Not resizable means GTK keeps the window at its content's size: the size the dock
  // is given becomes that size.
  gtk_widget_set_size_request(widget, width, height);
  gtk_window_resize(window, width, height);
  // The position uses the same division. At scale 2, x equal to 1001 gives a logical x of 500.
  gtk_window_move(window, static_cast<int>(placement.x / scale), static_cast<int>(placement.y / scale));
  gtk_widget_show(widget);
}

void GtkShell::move_window(std::string_view label, std::int32_t x, std::int32_t y) {
  GtkWidget* widget = gtk_window(label);
  if (!widget) return;
  double scale = gtk_widget_get_scale_factor(widget);
  gtk_window_move(GTK_WINDOW(widget), static_cast<int>(x / scale), static_cast<int>(y / scale));
}

void GtkShell::hide_window(std::string_view label) {
  if (GtkWidget* window = gtk_window(label)) gtk_widget_hide(window);
}

std::optional<double> GtkShell::scale_factor(std::string_view label) {
  GtkWidget* window = gtk_window(label);
  if (!window) return std::nullopt;
  return gtk_widget_get_scale_factor(window);
}

std::optional<ScreenRect> GtkShell::work_area(ScreenPoint point) {
  GdkDisplay* display = gdk_display_get_default();
  // Monitor 0's scale stands for the whole screen. Without a display or a monitor there is no
  // answer.
  GdkMonitor* first = display ? gdk_display_get_monitor(display, 0) : nullptr;
  if (!first) return std::nullopt;
  // GDK counts in logical pixels, at one scale for the whole X screen. On X11 a monitor's
  // work area is the desktop's _NET_WORKAREA where it lies on that monitor.
  int scale = std::max(1, gdk_monitor_get_scale_factor(first));
  // The physical point is turned into logical pixels for the lookup. At scale 2, the point (3000,
  // 400) is looked up at (1500, 200).
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, point.x / scale, point.y / scale);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // The area goes back to physical pixels. The third and fourth values are the right and bottom
  // edges (x plus width, y plus height), not the width and height.
  return ScreenRect{area.x * scale, area.y * scale, (area.x + area.width) * scale, (area.y + area.height) * scale};
}

std::optional<std::uint64_t> GtkShell::native_window(std::string_view label) {
  GtkWidget* window = gtk_window(label);
  if (!window) return std::nullopt;
  // Realizing the window creates its GdkWindow, so a window that has not been shown yet still has
  // an X id.
  gtk_widget_realize(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  return gdk_x11_window_get_xid(gdk);
}

void GtkShell::set_owner(std::string_view label, std::uint64_t foreign_window) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  Window& w = *found->second;
  // Setting the same owner again does nothing.
  if (w.owner == foreign_window) return;
  gtk_widget_realize(w.window);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  GdkDisplay* display = gdk ? gdk_window_get_display(gdk) : nullptr;
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  // The foreign X window is wrapped as a GdkWindow. The old wrapper is released only once the new
  // one has been set as the owner.
  GdkWindow* owner = gdk_x11_window_foreign_new_for_display(display, static_cast<::Window>(foreign_window));
  if (!owner) return;  // the window is gone
  gdk_window_set_transient_for(gdk, owner);
  if (w.owner_window) g_object_unref(w.owner_window);
  w.owner_window = owner;
  w.owner = foreign_window;
}

void GtkShell::show_dialog(FileDialog dialog, std::function<void(DialogAnswer)> done) {
  // An owner label with no window gives a dialog with no parent.
  GtkWindow* owner = dialog.owner ? GTK_WINDOW(gtk_window(*dialog.owner)) : nullptr;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      dialog.title.c_str(), owner,
      dialog.kind == FileDialog::Kind::pick_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, dialog.kind == FileDialog::Kind::open_files);
  // Not limited to local files, so the dialog may answer with non-file URIs.
  gtk_file_chooser_set_local_only(chooser, FALSE);
  for (const auto& filter : dialog.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(f, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, f);
  }
  if (dialog.start_folder) gtk_file_chooser_set_current_folder(chooser, dialog.start_folder->c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The callback lives on the heap until the signal handler is disconnected; the closure's destroy
  // notify then deletes it.
  auto* callback = new std::function<void(DialogAnswer)>(std::move(done));
  g_signal_connect_data(
      native, "response",
      G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* done = static_cast<std::function<void(DialogAnswer)>*>(data);
        DialogAnswer answer;
        // Any response other than accept, cancel included, gives an empty answer.
        if (response == GTK_RESPONSE_ACCEPT) {
          answer.emplace();
          GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(native));
          for (GSList* uri = uris; uri; uri = uri->next) answer->push_back(lossy_utf8(static_cast<char*>(uri->data)));
          g_slist_free_full(uris, g_free);
        }
        (*done)(std::move(answer));
        // Drops the dialog object's reference once the answer has been handed on.
        g_object_unref(native);
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(DialogAnswer)>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::expected<void, std::string> GtkShell::open_url(std::string_view url) {
  // The browser started here is the user's: our choice for WebKit stays ours.
  GAppLaunchContext* context = g_app_launch_context_new();
  // The variable set by prepare_web_engine_environment is removed for the launched application
  // only; this process keeps it.
  g_app_launch_context_unsetenv(context, NO_MEMORY_PRESSURE_MONITOR);
  GError* error = nullptr;
  bool launched = g_app_info_launch_default_for_uri(std::string(url).c_str(), context, &error);
  g_object_unref(context);
  if (launched) return {};
  // A failure with no GError is reported as "no application".
  std::string text = error ? error->message : "no application";
  if (error) g_error_free(error);
  return std::unexpected(text);
}

}  // namespace brelvano
