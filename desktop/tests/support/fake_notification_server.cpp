/*
 * Plays the desktop notification service for tests. It opens a private connection to the session
 * bus, registers the Notifications interface on its own main context, takes the well-known name,
 * and serves method calls on a thread of its own. Each Notify call is recorded under the mutex and
 * wakes wait_for_calls, which tests use before reading the copy that calls() returns. In silent
 * mode, invocations are parked unanswered; the destructor answers them with an error once the
 * serving thread has stopped. invoke and close send, from the test's thread, the signals a real
 * server emits.
 */
#include "fake_notification_server.hpp"

#include <stdexcept>

#include <gio/gio.h>

namespace brelvano::testing {

namespace {

// NAME also serves as the interface name of the signals that invoke and close emit.
constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

// Declares only the four methods; the ActionInvoked and NotificationClosed signals are emitted
// without being declared here.
constexpr const char* INTERFACE_XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Turns a GError into exception text and frees the error, so each failure path can throw in one
// expression; a null error gives "unknown error".
std::string must(GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

}  // namespace

struct ServerCallbacks {
  // Runs on the serving thread, because the object was registered while context_ was the thread
  // default. Holds the mutex for the whole call, except for the Notify reply, which goes out after
  // unlocking.
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* server = static_cast<FakeNotificationServer*>(data);
    std::unique_lock lock(server->mutex_);
    // The kept invocation is answered only by the destructor, with an error; until then the caller
    // waits up to its own timeout.
    if (server->options_.silent) {
      server->unanswered_.push_back(invocation);
      return;
    }
    // Advertises body-markup only when the options ask for it, so tests can drive both ways of
    // formatting a body.
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* with_markup[] = {"body", "actions", "body-markup", nullptr};
      const gchar* plain[] = {"body", "actions", nullptr};
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(^as)", server->options_.body_markup ? with_markup : plain));
    } else if (g_strcmp0(method, "Notify") == 0) {
      const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      const gchar** actions = nullptr;
      GVariant* hints = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      // &s borrows strings from parameters, ^a&s returns a fresh array of borrowed strings, and
      // @a{sv} a new reference. Hence only the array is g_free'd and the hints unreferenced, after
      // the borrowed strings have been copied into call.
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions,
                    &hints, &timeout);
      // Ids are handed out from next_id_, starting at 1, one per Notify in the order they arrive.
      NotifyCall call{app_name, icon, summary, body, {}, {}, server->next_id_++};
      for (const gchar** action = actions; action && *action; ++action) call.actions.emplace_back(*action);
      const gchar* entry = nullptr;
      // desktop_entry stays empty when the hint is missing or is not a string.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
      g_free(actions);
      g_variant_unref(hints);
      std::uint32_t id = call.id;
      server->calls_.push_back(std::move(call));
      // Wakes every wait_for_calls before the reply is sent, so a test can see the call recorded
      // before the client has its id.
      server->changed_.notify_all();
      lock.unlock();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else {
      // CloseNotification arrives here and gets an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

FakeNotificationServer::FakeNotificationServer(Options options) : options_(options) {
  GError* error = nullptr;
  // Resolves the session bus address, then opens a connection of this server's own rather than the
  // process's shared one, so closing it in the destructor takes the name and object with it.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) throw std::runtime_error(must(error, "no session bus"));
  // MESSAGE_BUS_CONNECTION makes the connection register with the bus daemon, which it must do
  // before it may own a name.
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection_) throw std::runtime_error(must(error, "no connection"));

  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
  // The vtable is static because it must outlive the registration and holds nothing per server;
  // the server itself arrives as the user data pointer.
  static const GDBusInterfaceVTable vtable = {ServerCallbacks::method_call, nullptr, nullptr, {}};
  // Calls are dispatched in the server's own context, served by its own thread.
  g_main_context_push_thread_default(context_);
  // interfaces[0] is the only interface in INTERFACE_XML. The registration takes its own reference
  // to it, so node is released right after.
  registration_ = g_dbus_connection_register_object(connection_, PATH, node->interfaces[0], &vtable, this, nullptr,
                                                    &error);
  g_main_context_pop_thread_default(context_);
  g_dbus_node_info_unref(node);
  if (!registration_) throw std::runtime_error(must(error, "object not registered"));

  // Replace an earlier owner, never queue behind one.
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", NAME, 2u | 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) throw std::runtime_error(must(error, "name not requested"));
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  // Flags 2|4 are REPLACE_EXISTING and DO_NOT_QUEUE from the D-Bus specification, and reply 1 is
  // PRIMARY_OWNER. Any other reply means the name stayed with another connection.
  if (outcome != 1) throw std::runtime_error("the notification server's name is taken");
  // Started last, once the name is held, so the thread only ever serves a fully built server.
  thread_ = std::thread([this] { serve(); });
}

FakeNotificationServer::~FakeNotificationServer() {
  // Gives the name up first, so clients stop reaching a server that is shutting down; the reply
  // and any error are ignored.
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", NAME),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_unregister_object(connection_, registration_);
  // The quit is queued as an idle source in context_, so g_main_loop_quit runs on the serving
  // thread between dispatches rather than during one.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
      nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  thread_.join();
  // Only after join: the serving thread no longer touches unanswered_, so it is read here without
  // the mutex. Parked callers get a Failed error instead of running into their timeout.
  for (GDBusMethodInvocation* invocation : unanswered_)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "the server left");
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeNotificationServer::serve() {
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  // After the loop quits, dispatches still pending in context_ are run without blocking until none
  // is left.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

std::vector<NotifyCall> FakeNotificationServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeNotificationServer::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns true at once if enough calls are already recorded, and false if the timeout passes
  // with fewer than count.
  return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

void FakeNotificationServer::invoke(std::uint32_t id, const std::string& action) {
  // A null destination broadcasts the signal. Flushing sends it before invoke returns, so the
  // test's next step runs after it has left.
  g_dbus_connection_emit_signal(connection_, nullptr, PATH, NAME, "ActionInvoked",
                                g_variant_new("(us)", id, action.c_str()), nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void FakeNotificationServer::close(std::uint32_t id) {
  // Reason 2 means dismissed by the user in the desktop notification specification.
  g_dbus_connection_emit_signal(connection_, nullptr, PATH, NAME, "NotificationClosed", g_variant_new("(uu)", id, 2u),
                                nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

}  // namespace brelvano::testing
