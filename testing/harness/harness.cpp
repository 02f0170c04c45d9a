/*
 * Drives the application in a test through a local HTTP server. Page-script messages and drag
 * events are posted to the main thread and answered there. Event polls wait in a list until events
 * for their window come or their deadline passes. The /control/ routes let a test read paths, the
 * fake service's state and the log, set up the service, answer dialogs and drop booking PDFs.
 * Nothing runs on its own: the test calls turn() to run posted work and answer polls.
 */
#include "harness.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>
#include <glib.h>

#include "app/context.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "commands/dispatch.hpp"
#include "pipeline/watcher.hpp"
#include "shell/page_interface.hpp"
#include "support/watched_home.hpp"

namespace brelvano::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The long-running tasks a window's flows need; the container watch, the dock and the
// updater want the booking program, a display or an update feed.
std::vector<StartupTask> harness_tasks() {
  std::vector<StartupTask> tasks = startup_tasks();
  // Removes by name; every other startup task is kept in its order.
  std::erase_if(tasks, [](const StartupTask& task) {
    return task.name == "watch_containers" || task.name == "run_dock" || task.name == UPDATER_TASK;
  });
  return tasks;
}

Reply json_reply(const json& value, int status = 200) {
  // Compact output with non-ASCII left unescaped; invalid UTF-8 is replaced instead of making dump
  // throw.
  return Reply::json(status, value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The value of `key` in the request's query, none when missing.
std::optional<std::string> query_value(const Request& request, std::string_view key) {
  auto mark = request.target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(request.target).substr(mark + 1);
  while (!query.empty()) {
    // Splits on '&'; the min keeps the last pair, which has no '&' after it, from running past the
    // end. For "/events?window=a&wait=0" and key "wait", "window=a" is skipped and "0" is
    // returned. The first match wins, and a key given without '=' yields an empty string.
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    auto equals = pair.find('=');
    if (pair.substr(0, equals) == key)
      return std::string(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<json> object_body(const Request& request) {
  // Parsing without exceptions gives a discarded value on bad JSON, which is not an object, so bad
  // JSON and non-object bodies both give none.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// The window a page message or event poll speaks for.
std::string page_window(const Request& request) {
  return query_value(request, "window").value_or(std::string(MAIN_WINDOW));
}

bool inside(const fs::path& folder, const fs::path& path) {
  // Lexical only. The folder itself gives "." and counts as inside. For folder /h, the path
  // /h/a/../../x normalizes to /x, is relative "../x" and is refused. Roots that cannot be related
  // give an empty result and are refused too.
  auto relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

std::string file_uri(const fs::path& path) {
  // GLib turns only absolute paths into a URI; for any other path it gives null, and the text
  // stays empty.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// Absent booking or trip ids become JSON null, so every document entry has the same keys.
json service_view(ServiceState& state) {
  json devices = json::array();
  for (const auto& device : state.devices) devices.push_back({{"name", device.name}, {"active", device.active}});
  json documents = json::array();
  for (const auto& document : state.documents)
    documents.push_back({{"fileName", document.file_name},
                         {"source", document.source},
                         {"status", document.status},
                         {"booking", document.booking ? json(*document.booking) : json()},
                         {"tripId", document.trip_id ? json(*document.trip_id) : json()}});
  json bookings = json::array();
  for (const auto& booking : state.bookings)
    bookings.push_back({{"id", booking.id}, {"files", booking.files}, {"held", booking.held}, {"open", booking.open}});
  return {{"devices", devices}, {"documents", documents}, {"bookings", bookings}, {"trips", state.trips}};
}

}  // namespace

Harness::Harness() {
  // The XDG folders and the service URL must be set before setup_app below, so that setup reads
  // the private home and the fake service.
  fs::create_directories(files_);
  home_.set_env("XDG_DATA_HOME", (home_.home / ".local" / "share").string());
  home_.set_env("XDG_STATE_HOME", (home_.home / ".local" / "state").string());
  home_.set_env("XDG_CACHE_HOME", (home_.home / ".cache").string());
  home_.set_env("BRELVANO_CONNECT_API", service_.base_url());
  // A proxy of the developer's environment must not stand between the core and the service.
  home_.set_env("no_proxy", "127.0.0.1,localhost");
  home_.set_env("COMPUTERNAME", std::nullopt);
  log_.emplace();

  app_->use(runtime_, std::make_shared<Clock>());
  app_->keep_managed_core();
  auto services = fake_setup_services(tray_, clipboard_, package_, notifier_, harness_tasks());
  if (auto set_up = setup_app(app_, LaunchArgs{}, services); !set_up)
    throw std::runtime_error(fmt::format("setup failed: {}", set_up.error()));
  // The server starts last, on port 0, which the system replaces with a free port (see port()); no
  // request can reach the app before setup has succeeded.
  server_ = std::make_unique<HttpServer>(0, [this](const Request& request, Respond respond) { handle(request, respond); });
}

Harness::~Harness() {
  // The server goes first so that no new requests come in. Then every waiting poll is answered,
  // even without events. The posted work is dropped without running, and the core is kept alive in
  // kept_cores after the app lets go of it.
  server_.reset();
  answer_polls(true);
  auto core = app_->core();
  if (core) core->watcher.lock()->reset();
  runtime_->stop();
  app_->discard_posted();
  if (core) kept_cores().push_back(std::move(core));
  app_->drop_core();
}

std::uint16_t Harness::port() const { return server_->port(); }

bool Harness::turn() {
  // answer_polls sits on the left of ||, so it runs even when posted work ran; events that work
  // emitted reach the polls in the same turn.
  bool ran = app_->run_posted() > 0;
  return answer_polls(false) || ran;
}

void Harness::handle(const Request& request, const Respond& respond) {
  if (request.method == "POST" && request.path == "/message") return page_message(request, respond);
  if (request.method == "GET" && request.path == "/events") return events(request, respond);
  if (request.method == "GET" && request.path == "/page-interface.js")
    return respond(Reply::raw(200, page_interface_script(), "text/javascript; charset=utf-8"));
  if (request.method == "POST" && request.path == "/control/drag") return drag(request, respond);
  // Every other /control/ route answers at once on the server's thread.
  if (request.path.starts_with("/control/")) return respond(control(request));
  respond(Reply::error(404, "unknown path"));
}

// What the shell does with a message of its page script from the page of a window.
void Harness::page_message(const Request& request, const Respond& respond) {
  std::string window = page_window(request);
  // Unknown windows and unparsable messages get a refusal with status 200, as the page script
  // expects, not an HTTP error.
  if (!is_page_window(window)) return respond(Reply::json(200, refusal_json(COMMANDS_NOT_ALLOWED)));
  auto parsed = parse_page_message(request.body);
  if (auto* reason = std::get_if<std::string>(&parsed)) return respond(Reply::json(200, refusal_json(*reason)));
  auto& message = std::get<PageRequest>(parsed);
  // The version needs no app state and is answered on the server's thread; everything else waits
  // for the main thread, that is, for a turn().
  if (std::holds_alternative<VersionRequest>(message))
    return respond(Reply::json(200, answer_json(json(std::string(APP_VERSION)).dump())));
  std::function<void()> on_ui;
  if (std::holds_alternative<CloseRequest>(message)) {
    on_ui = [app = app_, respond, window] {
      // The answer goes out before the window closes.
      respond(Reply::json(200, answer_json("null")));
      app->close_window(window);
    };
  } else {
    auto& invoke = std::get<InvokeRequest>(message);
    on_ui = [app = app_, respond, call = CommandCall{invoke.command, std::move(invoke.args), window}] {
      std::string name = call.name;
      brelvano::Reply replies{
          [respond](std::string text) { respond(Reply::json(200, answer_json(text))); },
          [respond](json error) { respond(Reply::json(200, refusal_json(error))); },
      };
      // The handler answers through `replies`; false means the table has no such command.
      if (!invoke_handler(command_table(), app, call, replies)) respond(Reply::json(200, unknown_command_json(name)));
    };
  }
  // When posting fails, nothing else answers the request, so it gets a 503 here.
  if (auto posted = app_->run_on_main_thread(std::move(on_ui)); !posted) respond(Reply::error(503, posted.error()));
}

void Harness::events(const Request& request, const Respond& respond) {
  // -1 stands for no event seen yet, so a poll starts at after + 1: "after=4" starts at index 5.
  // The whole value must be a number of -1 or more.
  std::int64_t after = -1;
  if (auto given = query_value(request, "after")) {
    auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), after);
    if (error != std::errc() || end != given->data() + given->size() || after < -1)
      return respond(Reply::error(400, "after: an event index"));
  }
  // With wait=0 the deadline is now, so the next answer_polls replies even when there are no
  // events.
  auto limit = query_value(request, "wait") == "0" ? std::chrono::seconds(0) : EVENT_POLL_LIMIT;
  std::lock_guard lock(polls_mutex_);
  polls_.push_back({page_window(request), static_cast<std::size_t>(after + 1), std::chrono::steady_clock::now() + limit, respond});
}

// The shell reports a drag over the main window to the core and hands it to the page.
void Harness::drag(const Request& request, const Respond& respond) {
  static const std::map<std::string, WindowEvent, std::less<>> kinds = {{"drag-enter", WindowEvent::drag_enter},
                                                                         {"drag-over", WindowEvent::drag_over},
                                                                         {"drag-leave", WindowEvent::drag_leave},
                                                                         {"drag-drop", WindowEvent::drag_drop}};
  auto body = object_body(request);
  // A missing or non-string "event", or a name not in `kinds`, ends in the 400 below.
  auto kind = body && (*body)["event"].is_string() ? kinds.find((*body)["event"].get<std::string>()) : kinds.end();
  if (kind == kinds.end()) return respond(Reply::error(400, "event: one of the shell's drag events"));
  // The position defaults to (0, 0); "paths" is passed on only when the body has it.
  json payload{{"position", body->value("position", json{{"x", 0}, {"y", 0}})}};
  if (body->contains("paths")) payload["paths"] = (*body)["paths"];
  // The page sees the event first, then the core notes the activity, and only then does the
  // shell's request get its answer.
  auto posted = app_->run_on_main_thread([app = app_, respond, name = kind->first, event = kind->second, payload] {
    app->emit_to(MAIN_WINDOW, name, payload.dump());
    note_window_activity(*app, MAIN_WINDOW, event);
    respond(json_reply(json::object()));
  });
  if (!posted) respond(Reply::error(503, posted.error()));
}

Reply Harness::control(const Request& request) {
  std::string_view what = std::string_view(request.path).substr(std::string_view("/control/").size());
  // GET routes come before the body is parsed; only the POST routes below read it.
  if (request.method == "GET" && what == "paths")
    return json_reply({{"home", home_.home.string()},
                       {"downloads", home_.downloads.string()},
                       {"files", files_.string()},
                       {"config", (home_.home / ".config").string()}});
  if (request.method == "POST" && what == "pdf") return write_booking_pdf(request);
  if (request.method == "GET" && what == "service")
    return json_reply(service_.with_state([](ServiceState& state) { return service_view(state); }));
  if (request.method == "GET" && what == "log") return Reply::raw(200, log_->text(), "text/plain; charset=utf-8");
  auto body = object_body(request);
  if (request.method == "POST" && what == "service" && body) {
    // Each setting is applied only when present with the right type; other keys are ignored, and
    // the reply is {} even when nothing changed.
    if (auto unreachable = body->find("unreachable"); unreachable != body->end() && unreachable->is_boolean())
      service_.set_unreachable(unreachable->get<bool>());
    if (auto outcome = body->find("documentOutcome"); outcome != body->end() && outcome->is_string())
      service_.with_state([&](ServiceState& state) { state.document_outcome = outcome->get<std::string>(); });
    if (auto automatic = body->find("autoImport"); automatic != body->end() && automatic->is_boolean())
      service_.with_state([&](ServiceState& state) { state.auto_import = automatic->get<bool>(); });
    return json_reply(json::object());
  }
  if (request.method == "POST" && what == "dialog" && body && body->contains("paths")) {
    const json& paths = (*body)["paths"];
    DialogAnswer answer;
    // A "paths" that is not an array leaves the answer without a list; entries that are not
    // strings are skipped.
    if (paths.is_array()) {
      answer.emplace();
      for (const auto& path : paths)
        if (path.is_string()) answer->push_back(file_uri(path.get<std::string>()));
    }
    app_->answer_dialogs(std::move(answer));
    return json_reply(json::object());
  }
  return Reply::error(404, "unknown control");
}

Reply Harness::write_booking_pdf(const Request& request) {
  auto body = object_body(request);
  if (!body || !(*body)["folder"].is_string() || !(*body)["name"].is_string())
    return Reply::error(400, "folder and name are needed");
  fs::path folder = (*body)["folder"].get<std::string>();
  std::string name = (*body)["name"].get<std::string>();
  // The folder must lie inside the harness's home tree, and the name must be a single non-empty
  // component.
  if (!inside(home_.root.path(), folder) || name.empty() || name.find('/') != std::string::npos)
    return Reply::error(400, "only into a folder of the harness's own tree");
  int variant = body->value("variant", 0);
  // Written beside the watched tree and moved in at once, as a browser saves a download.
  fs::path beside = home_.staging / name;
  write_file(beside, pdf_bytes(BOOKING_PAGES, variant));
  fs::create_directories(folder);
  fs::rename(beside, folder / name);
  return json_reply({{"path", (folder / name).string()}});
}

// Answers the polls that have events for their window or whose time is up (every poll
// with `all`).
bool Harness::answer_polls(bool all) {
  std::vector<std::pair<Respond, json>> due;
  {
    // Replies are gathered under the lock and sent after it is released, so no respond callback
    // runs while polls_mutex_ is held.
    std::lock_guard lock(polls_mutex_);
    if (polls_.empty()) return false;
    auto now = std::chrono::steady_clock::now();
    std::erase_if(polls_, [&](Poll& poll) {
      json list = json::array();
      std::size_t index = poll.from;
      // Indices count every event, not only this window's. For a poll at 3 with event 3 for
      // another window and event 4 for this one, the list holds index 4 and the poll moves on to
      // 5.
      for (const auto& event : app_->events(poll.from)) {
        // Events with no window go to the polls of every window.
        if (event.window.empty() || event.window == poll.window)
          list.push_back({{"index", index}, {"event", event.name}, {"payload", json::parse(event.payload)}});
        ++index;
      }
      // Events for other windows are passed over for good.
      poll.from = index;
      // A poll with nothing to send stays until its deadline, unless `all` asks for every poll.
      if (list.empty() && !all && poll.deadline > now) return false;
      due.emplace_back(std::move(poll.respond), std::move(list));
      return true;
    });
  }
  for (auto& [respond, list] : due) respond(json_reply(list));
  return !due.empty();
}

}  // namespace brelvano::testing
