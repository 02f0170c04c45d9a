/*
 * Shows desktop notifications through the notification server on the session bus and hands clicks
 * back as links. DesktopNotifier runs a GLib loop on its own context and thread: serve connects,
 * subscribes to the ActionInvoked and NotificationClosed signals, fulfils a promise, then runs
 * until the destructor queues a quit. show waits on that promise, then makes synchronous calls to
 * the server on the caller's thread and records the new id with its link in Clicks. The signal
 * callback, running on the notifier thread, takes links out of Clicks and passes clicked ones to
 * the handler.
 */
#include "platform/notifications.hpp"

#include <algorithm>
#include <climits>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include "support/text.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;

constexpr const char* SERVER = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
constexpr const char* DEFAULT_ACTION = "default";
constexpr const char* DEFAULT_ACTION_LABEL = "Öffnen";
constexpr const char* LATE = "the notification server did not answer in time";
// Servers that never report a closed notification must not make the list grow.
constexpr std::size_t KEPT_LINKS = 32;

// The links of the notifications shown, shared with the signal callbacks.
struct Clicks {
  // Guards links, because remember runs on the thread calling show and take runs on the notifier
  // thread.
  std::mutex mutex;
  std::deque<std::pair<guint32, std::string>> links;  // oldest first
  LinkHandler on_click;

  void remember(guint32 id, std::string link) {
    std::lock_guard lock(mutex);
    links.emplace_back(id, std::move(link));
    // The 33rd id drops the oldest, so a later click on that old notification hands nothing back.
    if (links.size() > KEPT_LINKS) links.pop_front();
  }
  std::optional<std::string> take(guint32 id) {
    std::lock_guard lock(mutex);
    // Finds the oldest entry with the id first.
    auto found = std::find_if(links.begin(), links.end(), [id](const auto& entry) { return entry.first == id; });
    if (found == links.end()) return std::nullopt;
    std::string link = std::move(found->second);
    links.erase(found);
    return link;
  }
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer data) {
  // data is the heap shared_ptr that serve gave this subscription, so Clicks lives as long as any
  // subscription does.
  auto& clicks = **static_cast<std::shared_ptr<Clicks>*>(data);
  // The type is checked before g_variant_get, which needs a matching format; a signal of another
  // shape is ignored.
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    // The &s form borrows the string from parameters, valid only while this callback runs.
    g_variant_get(parameters, "(u&s)", &id, &action);
    // Only the default action, a click on the notification, hands the link back; other actions
    // leave it in place.
    if (g_strcmp0(action, DEFAULT_ACTION) != 0) return;
    if (auto link = clicks.take(id); link && clicks.on_click) clicks.on_click(*link);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // The link is dropped and the result thrown away, so a closed notification can no longer
    // deliver a click.
    clicks.take(id);
  }
}

// Can be zero or negative after a slow step: with a limit of 500 ms and 620 ms gone it gives -120
// ms, which call treats as late.
std::chrono::milliseconds left_of(std::chrono::milliseconds limit, std::chrono::steady_clock::time_point start) {
  return limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier(std::string app_name, std::string desktop_id, LinkHandler on_click)
      : app_name_(std::move(app_name)), desktop_id_(std::move(desktop_id)), clicks_(std::make_shared<Clicks>()),
        context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    clicks_->on_click = std::move(on_click);
    // Shared, so every show call can wait on the same readiness, from any thread.
    ready_ = ready_promise_.get_future().share();
    // The D-Bus types are registered here, on the caller's thread: GLib deadlocks when
    // our thread registers them while another one (the keyring look-up at start-up)
    // initialises a class that needs them.
    g_type_ensure(G_TYPE_DBUS_CONNECTION);
    g_type_ensure(G_TYPE_DBUS_PROXY);
    // Started last, once clicks_, the context, the loop and ready_ exist, since serve uses them
    // all.
    thread_ = std::thread([this] { serve(); });
  }

  ~DesktopNotifier() override {
    // An idle source of the notifier's own context, so the quit cannot come before
    // the loop runs.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
        nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // Waits until serve has unsubscribed and dropped the bus before the loop and context are
    // freed.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::expected<void, std::string> show(const Notification& notification, std::chrono::milliseconds limit) override {
    auto start = std::chrono::steady_clock::now();
    // The clock starts before this wait, so the time spent waiting counts against the limit for
    // the calls that follow.
    if (ready_.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string(LATE));
    // bus_ and bus_error_ are written before the promise is fulfilled, so after the wait they are
    // complete here.
    if (!bus_) return std::unexpected(bus_error_);

    // The capabilities are asked for again on every show.
    auto capabilities = call("GetCapabilities", nullptr, "(as)", left_of(limit, start));
    if (!capabilities) return std::unexpected(capabilities.error());
    bool markup = false;
    GVariantIter* names = nullptr;
    g_variant_get(*capabilities, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) markup = markup || g_strcmp0(name, "body-markup") == 0;
    g_variant_iter_free(names);
    g_variant_unref(*capabilities);

    // D-Bus strings must be UTF-8.
    std::string title = lossy_utf8(notification.title);
    std::string body = lossy_utf8(notification.body);
    // Escaped only when the server lists body-markup; a server without it would show the entities
    // literally.
    if (markup) body = xml_escape(body);
    const gchar* actions[] = {DEFAULT_ACTION, DEFAULT_ACTION_LABEL, nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_id_.c_str()));
    // Notify's arguments in the order the notification spec gives: replaces id 0 for a new
    // notification, the desktop id as icon, the action key and label pair, and -1 for the server's
    // own expiry. The floating value passes to call.
    GVariant* arguments = g_variant_new("(susss^as@a{sv}i)", app_name_.c_str(), 0u, desktop_id_.c_str(),
                                        title.c_str(), body.c_str(), actions,
                                        g_variant_builder_end(&hints), -1);
    auto answer = call("Notify", arguments, "(u)", left_of(limit, start));
    if (!answer) return std::unexpected(answer.error());
    guint32 id = 0;
    g_variant_get(*answer, "(u)", &id);
    g_variant_unref(*answer);
    clicks_->remember(id, notification.link);
    return {};
  }

 private:
  // One call to the server within what is left of the limit; the answer or the error.
  std::expected<GVariant*, std::string> call(const char* method, GVariant* arguments, const char* answer_type,
                                             std::chrono::milliseconds left) {
    // The arguments arrive floating; sinking and unreffing them frees them as the call would have.
    if (left <= 0ms) {
      if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
      return std::unexpected(std::string(LATE));
    }
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        bus_, SERVER, SERVER_PATH, SERVER, method, arguments, G_VARIANT_TYPE(answer_type), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)), nullptr, &error);
    if (answer) return answer;
    // A timeout reports the same text as a limit used up before the call.
    std::string text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? LATE : error->message;
    g_error_free(error);
    return std::unexpected(std::move(text));
  }

  // The notifier's thread: connects, follows the server's signals until the end.
  void serve() {
    // Made the thread-default context so that the subscriptions made below dispatch their
    // callbacks in this context, on this thread.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    guint subscriptions[2] = {0, 0};
    if (bus) {
      const char* signals[2] = {"ActionInvoked", "NotificationClosed"};
      for (int i = 0; i < 2; ++i)
        subscriptions[i] = g_dbus_connection_signal_subscribe(
            bus, SERVER, SERVER, signals[i], SERVER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
            new std::shared_ptr<Clicks>(clicks_), [](gpointer data) { delete static_cast<std::shared_ptr<Clicks>*>(data); });
      bus_ = bus;
    } else {
      bus_error_ = std::string("no session bus: ") + error->message;
      g_error_free(error);
    }
    // Fulfilled after bus_ or bus_error_ is set, even when connecting failed, so show learns the
    // error instead of waiting out its limit.
    ready_promise_.set_value();
    g_main_loop_run(loop_);
    if (bus) {
      for (guint subscription : subscriptions) g_dbus_connection_signal_unsubscribe(bus, subscription);
      // Lets the subscriptions release their data in this context.
      while (g_main_context_iteration(context_, FALSE)) {
      }
      // The connection is released only after the loop above has let the subscriptions free their
      // data.
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  std::string app_name_;
  std::string desktop_id_;
  std::shared_ptr<Clicks> clicks_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::promise<void> ready_promise_;
  std::shared_future<void> ready_;
  GDBusConnection* bus_ = nullptr;  // set before ready
  // Read only when bus_ stayed null.
  std::string bus_error_;
};

}  // namespace

// The notifier's thread starts connecting as soon as this returns.
std::shared_ptr<Notifier> desktop_notifier(std::string app_name, std::string desktop_id, LinkHandler on_click) {
  return std::make_shared<DesktopNotifier>(std::move(app_name), std::move(desktop_id), std::move(on_click));
}

// Works byte by byte, so UTF-8 sequences pass unchanged: "a<b & c" becomes "a&lt;b &amp; c".
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace brelvano
