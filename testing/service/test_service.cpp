/*
 * Stands in for the program's web API: HttpServer hands each complete request to
 * TestService::answer, which picks its reply in a fixed order and logs the request. Under mutex_,
 * the unreachable switch drops everything, then the first matching script (each can run out), then
 * the API endpoints that read and change ServiceState, then the added routes, newest first;
 * otherwise 404. Route handlers and the observer run after the lock is released, so they may call
 * back into the service. wait_for_requests is woken each time a request is logged, before its
 * answer is made.
 */
#include "test_service.hpp"

#include <random>
#include <utility>

#include <fmt/format.h>

namespace brelvano::testing {
namespace {

using nlohmann::json;

// Each draw gives 16 hex digits, so 40 digits take three draws (48 digits) cut to 40. Its own
// mutex guards the shared generator, because it is reached both from the serving thread and from
// issue_token on the test's thread.
std::string random_hex(std::size_t digits) {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::string out;
  while (out.size() < digits) out += fmt::format("{:016x}", random());
  return out.substr(0, digits);
}

Reply answer_json(const json& value, int status = 200) { return Reply::json(status, value.dump()); }

// Parsing with exceptions off yields a discarded value for anything that is not JSON, an empty
// body included, which becomes nullopt here.
std::optional<json> json_body(const Request& request) {
  json value = json::parse(request.body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Ids and other fields follow the count of trips: the third trip gets "trip-3", day 1 + 3 % 28 = 4
// of the month and access code BR4714. The reference points into the vector and is invalidated by
// the next push into state.trips.
json& new_trip(ServiceState& state, std::string title, std::string destination) {
  std::size_t n = state.trips.size() + 1;
  state.trips.push_back({{"id", fmt::format("trip-{}", n)},
                         {"title", std::move(title)},
                         {"destination", std::move(destination)},
                         {"startDate", fmt::format("2025-07-{:02}", 1 + n % 28)},
                         {"accessCode", fmt::format("BR{:04}", 4711 + n)},
                         {"hasEmail", false}});
  return state.trips.back();
}

json* find_trip(ServiceState& state, std::string_view id) {
  for (auto& trip : state.trips)
    if (trip["id"] == id) return &trip;
  return nullptr;
}

ServiceState::Booking* find_booking(ServiceState& state, std::string_view id) {
  for (auto& booking : state.bookings)
    if (booking.id == id) return &booking;
  return nullptr;
}

// A code is used up when it pairs: it is erased from pairing_codes, so pairing a second time with
// it gets 404 until an unpair gives it back. The device's "device" object is kept as sent, and its
// name defaults to "Computer" when none is given.
Reply pair(ServiceState& state, const Request& request) {
  auto body = json_body(request);
  // operator[] on the non-const object adds a null "code" member when it is missing, which then
  // fails the is_string test.
  if (!body || !body->is_object() || !(*body)["code"].is_string())
    return Reply::error(400, "Die Anfrage ist unvollständig.");
  std::string code = (*body)["code"];
  auto known = std::find(state.pairing_codes.begin(), state.pairing_codes.end(), code);
  if (known == state.pairing_codes.end())
    return Reply::error(404, "Dieser Code ist unbekannt oder abgelaufen. Bitte fordern Sie im Portal einen neuen an.");
  state.pairing_codes.erase(known);
  json info = body->contains("device") ? (*body)["device"] : json::object();
  std::string name = info.contains("name") && info["name"].is_string() ? info["name"].get<std::string>() : "Computer";
  ServiceState::Device device{fmt::format("dev-{}", state.devices.size() + 1), "tok_" + random_hex(40), name, info,
                              true, code};
  state.devices.push_back(device);
  return answer_json({{"token", device.token}, {"deviceId", device.id}, {"agency", state.agency}});
}

// maxFileBytes is null when no limit is set, and latestVersion is only present when one is set.
Reply status(const ServiceState& state, const ServiceState::Device& device) {
  json answer = {{"agency", state.agency},
                 {"device", {{"name", device.name}}},
                 {"markers", state.markers},
                 {"limits", {{"maxFileBytes", state.max_file_bytes ? json(*state.max_file_bytes) : json(nullptr)}}},
                 {"autoImport", state.auto_import}};
  if (state.latest_version) answer["latestVersion"] = *state.latest_version;
  return answer_json(answer);
}

// The checks run in this order: missing file or sha256 part (422), size over the limit (413), a
// file name listed as failing (500) or as dropped (no answer), then a document for an open
// booking, then a duplicate, and only then the configured outcome.
Reply document(ServiceState& state, const Request& request) {
  const FormPart* file = request.part("file");
  const FormPart* sha256 = request.part("sha256");
  if (!file || !sha256) return Reply::error(422, "Das Dokument fehlt.");
  if (state.max_file_bytes && file->data.size() > *state.max_file_bytes)
    return Reply::error(413, "Das Dokument ist zu groß für Brelvano Online.");
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    const FormPart* part = request.part(name);
    return part ? std::optional<std::string>(part->data) : std::nullopt;
  };
  if (state.failing_documents.contains(text("fileName").value_or("")))
    return Reply::error(500, "Brelvano Online hat einen internen Fehler.");
  if (state.dropped_documents.contains(text("fileName").value_or(""))) return Reply::drop();
  ServiceState::Document stored{sha256->data, text("fileName").value_or(""), text("source").value_or(""),
                                text("detectedAt").value_or(""), text("windowAuftrag"), text("booking"),
                                file->data.size(), "", std::nullopt};
  // A document sent for a booking is held rather than sorted into a trip; its name is kept so that
  // closing the booking can list it.
  if (stored.booking) {
    auto* booking = find_booking(state, *stored.booking);
    if (!booking || !booking->open) return Reply::error(404, "Diese Reise ist auf Brelvano Online nicht mehr offen.");
    booking->held.push_back(stored.file_name);
    stored.status = "held";
    state.documents.push_back(stored);
    return answer_json({{"status", "held"}, {"trip", nullptr}, {"message", ""}});
  }
  // Only documents that did not belong to a booking count as earlier copies; the duplicate answer
  // carries the earlier document's trip, or null when it had none.
  for (const auto& earlier : state.documents) {
    if (earlier.sha256 != stored.sha256 || earlier.booking) continue;
    json trip = earlier.trip_id ? *find_trip(state, *earlier.trip_id) : json(nullptr);
    stored.status = "duplicate";
    stored.trip_id = earlier.trip_id;
    state.documents.push_back(stored);
    return answer_json({{"status", "duplicate"}, {"trip", trip}, {"message", "Dieses Dokument ist schon angekommen."}});
  }
  json answer = {{"status", state.document_outcome}, {"trip", nullptr}, {"message", ""}};
  const std::string& outcome = state.document_outcome;
  // For example, outcome "attached" with no trips yet creates one, just as "created" does; with
  // trips present, "updated" and "attached" answer with the most recently added trip.
  if (outcome == "created" || ((outcome == "updated" || outcome == "attached") && state.trips.empty())) {
    answer["trip"] = new_trip(state, "Reise nach Mallorca", "Palma de Mallorca");
  } else if (outcome == "updated" || outcome == "attached") {
    answer["trip"] = state.trips.back();
  } else if (outcome == "draft") {
    // The draft number counts the documents stored before this one, plus one.
    answer["draftId"] = fmt::format("draft-{}", state.documents.size() + 1);
    answer["message"] = "Als Entwurf zur Prüfung abgelegt.";
  } else if (outcome == "ignored") {
    answer["message"] = "In diesem Dokument wurde keine Reise gefunden.";
  }
  stored.status = outcome;
  if (answer["trip"].is_object()) stored.trip_id = answer["trip"]["id"];
  state.documents.push_back(stored);
  return answer_json(answer);
}

// files must be an integer of at least 1; the count is stored but close_booking does not compare
// it with the documents held.
Reply open_booking(ServiceState& state, const Request& request) {
  auto body = json_body(request);
  if (!body || !body->is_object() || !(*body)["files"].is_number_integer() || (*body)["files"].get<std::int64_t>() < 1)
    return Reply::error(422, "Die Zahl der Dokumente fehlt.");
  ServiceState::Booking booking{fmt::format("bk-{}", state.bookings.size() + 1), (*body)["files"], {}, true};
  state.bookings.push_back(booking);
  return answer_json({{"id", booking.id}});
}

// Closing a booking creates a new trip, answers with each held file as attached and points every
// stored document of that booking at the trip. A booking already closed or discarded gets 404.
Reply close_booking(ServiceState& state, const std::string& id) {
  auto* booking = find_booking(state, id);
  if (!booking || !booking->open) return Reply::error(404, "Diese Reise ist auf Brelvano Online nicht mehr offen.");
  booking->open = false;
  json& trip = new_trip(state, "Reise nach Kreta", "Heraklion");
  json files = json::array();
  for (const auto& name : booking->held) files.push_back({{"fileName", name}, {"status", "attached"}, {"message", ""}});
  for (auto& document : state.documents)
    if (document.booking == id) document.trip_id = trip["id"];
  return answer_json({{"status", "created"}, {"trip", trip}, {"message", "Die Reise wurde angelegt."}, {"files", files}});
}

// Discarding closes the booking without a trip, so its held documents keep no trip id.
Reply discard_booking(ServiceState& state, const std::string& id) {
  auto at = std::find_if(state.bookings.begin(), state.bookings.end(),
                         [&](const ServiceState::Booking& b) { return b.id == id && b.open; });
  if (at == state.bookings.end()) return Reply::error(404, "Diese Reise ist auf Brelvano Online nicht mehr offen.");
  at->open = false;
  return answer_json(json::object());
}

// An unknown trip gets 404 before the body is looked at; a missing or empty address gets 422.
Reply trip_email(ServiceState& state, const Request& request, const std::string& id) {
  json* trip = find_trip(state, id);
  if (!trip) return Reply::error(404, "Diese Reise gibt es nicht.");
  auto body = json_body(request);
  if (!body || !body->is_object() || !(*body)["email"].is_string() || (*body)["email"].get<std::string>().empty())
    return Reply::error(422, "Bitte geben Sie eine E-Mail-Adresse an.");
  (*trip)["email"] = (*body)["email"];
  (*trip)["hasEmail"] = true;
  return answer_json({{"trip", *trip}});
}

// The body must be a JSON object even when it carries nothing; the email is taken only when it is
// a string.
Reply test_booking(ServiceState& state, const Request& request) {
  auto body = json_body(request);
  if (!body || !body->is_object()) return Reply::error(400, "Die Anfrage ist unvollständig.");
  json& trip = new_trip(state, "Testreise", "Mallorca");
  if (body->contains("email") && (*body)["email"].is_string()) {
    trip["email"] = (*body)["email"];
    trip["hasEmail"] = true;
  }
  return answer_json({{"status", "created"}, {"trip", trip}, {"message", "Die Testbuchung ist angekommen."}});
}

// Any JSON value is appended to the given list as sent, and the answer is the fixed value passed
// in.
Reply kept(std::vector<json>& list, const Request& request, json answer) {
  auto body = json_body(request);
  if (!body) return Reply::error(400, "Die Anfrage ist kein JSON.");
  list.push_back(std::move(*body));
  return answer_json(answer);
}

}  // namespace

std::string api(std::string_view path) { return fmt::format("{}{}", API, path); }

// Devices that unpaired stay in the list but their tokens no longer match.
ServiceState::Device* ServiceState::device(std::string_view token) {
  for (auto& d : devices)
    if (d.active && d.token == token) return &d;
  return nullptr;
}

// The handler runs on the server's thread and answers every request through answer.
TestService::TestService(std::uint16_t port)
    : server_(std::make_unique<HttpServer>(port, [this](const Request& request) { return answer(request); })) {}

// The server is destroyed here in the body, before any member it reaches through answer is
// destroyed.
TestService::~TestService() { server_.reset(); }

std::string TestService::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

std::uint16_t TestService::port() const { return server_->port(); }

std::string TestService::issue_token(std::string device_name) {
  std::lock_guard lock(mutex_);
  ServiceState::Device device{fmt::format("dev-{}", state_.devices.size() + 1), "tok_" + random_hex(40),
                              std::move(device_name), json::object()};
  state_.devices.push_back(device);
  return device.token;
}

std::vector<std::string> TestService::tokens() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& d : state_.devices) out.push_back(d.token);
  return out;
}

// times counts the replies left: 1 answers once and is removed, n answers n times, and 0 never
// runs out because neither branch in answer changes it.
void TestService::script(std::string method, std::string path_pattern, Reply reply, std::size_t times) {
  std::lock_guard lock(mutex_);
  scripts_.push_back({std::move(method), std::move(path_pattern), std::move(reply), times});
}

void TestService::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

void TestService::set_unreachable(bool unreachable) {
  std::lock_guard lock(mutex_);
  unreachable_ = unreachable;
}

// A route with the same method and pattern replaces the old one; answer searches routes from the
// back, so later routes win over earlier ones that also match.
void TestService::route(std::string method, std::string path_pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.pattern == path_pattern; });
  routes_.push_back({std::move(method), std::move(path_pattern), std::move(handler)});
}

void TestService::serve_file(std::string path, std::string bytes, std::string content_type) {
  route("GET", std::move(path), [bytes = std::move(bytes), content_type = std::move(content_type)](const Request&) {
    return Reply::raw(200, bytes, content_type);
  });
}

// The feed's package URL uses this service's base_url, so the package is fetched from the same
// server under /connect/packages/VERSION.
void TestService::serve_update(const std::string& version, std::string package, const std::string& signature) {
  std::string path = "/connect/packages/" + version;
  nlohmann::json feed = {
      {"version", version},
      {"notes", "Fehlerbehebungen"},
      {"pub_date", "2025-03-14T09:26:53Z"},
      {"platforms", {{"linux-x86_64", {{"url", base_url() + path}, {"signature", signature}}}}},
  };
  serve_file("/connect/latest.json", feed.dump(), "application/json");
  serve_file(std::move(path), std::move(package));
}

void TestService::on_request(std::function<void(const Request&, const Reply&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<Request> TestService::requests() {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<Request> TestService::requests(std::string_view method, std::string_view path_pattern) {
  std::lock_guard lock(mutex_);
  std::vector<Request> out;
  for (const auto& r : log_)
    if (r.method == method && match_path(path_pattern, r.path)) out.push_back(r);
  return out;
}

// The predicate counts the matching logged requests again on each wake; false means the count was
// not reached before the timeout.
bool TestService::wait_for_requests(std::string_view method, std::string_view path_pattern, std::size_t count,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& r : log_) n += r.method == method && match_path(path_pattern, r.path);
    return n >= count;
  });
}

void TestService::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::size_t TestService::connections() const { return server_ ? server_->connections() : 0; }

std::uint64_t TestService::body_bytes_sent() const { return server_->body_bytes_sent(); }

void TestService::set_read_pace(ReadPace pace) { server_->set_read_pace(pace); }

// The request is copied because matching writes the "*" segments into its captures.
Reply TestService::answer(const Request& arrived) {
  Request request = arrived;
  std::optional<Reply> reply;
  Handler handler;
  std::function<void(const Request&, const Reply&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    if (unreachable_) reply = Reply::drop();
    // The loop breaks right after a match, since erase leaves the iterator invalid.
    for (auto it = scripts_.begin(); !reply && it != scripts_.end(); ++it) {
      if (it->method != request.method || !match_path(it->pattern, request.path, &request.captures)) continue;
      reply = it->reply;
      if (it->left == 1) scripts_.erase(it);
      else if (it->left > 1) --it->left;
      break;
    }
    if (!reply && request.path.starts_with(API)) reply = endpoint(request);
    // Routes are consulted only when neither a drop, a script nor an endpoint gave a reply.
    for (auto it = routes_.rbegin(); !reply && !handler && it != routes_.rend(); ++it)
      if (it->method == request.method && match_path(it->pattern, request.path, &request.captures))
        handler = it->handler;
    // The request is logged before its answer exists, so a waiter may wake while the reply is
    // still being made.
    log_.push_back(request);
  }
  logged_.notify_all();
  // The route handler runs outside the lock, so it may itself call requests or other locked
  // methods without deadlock.
  if (!reply) reply = handler ? handler(request) : Reply::error(404, "Diese Adresse gibt es nicht.");
  if (observer) observer(request, *reply);
  return std::move(*reply);
}

// Under the lock.
Reply TestService::endpoint(Request& request) {
  // The path after the API prefix: API + "/bookings/bk-2/close" becomes "/bookings/bk-2/close",
  // and id[0] is "bk-2".
  std::string_view path = std::string_view(request.path).substr(API.size());
  const std::string& method = request.method;
  // Pairing is the only endpoint served without a token; every other endpoint needs the bearer
  // token of an active device, or gets 401 with a null error.
  if (method == "POST" && path == "/pair") return pair(state_, request);
  ServiceState::Device* device = state_.device(request.bearer().value_or(""));
  if (!device) return Reply::error(401, std::nullopt);
  std::vector<std::string> id;
  if (method == "GET" && path == "/status") return status(state_, *device);
  if (method == "POST" && path == "/unpair") {
    // Unpairing puts the device's pairing code back among the free codes, so the same code can
    // pair again.
    device->active = false;
    if (!device->code.empty()) state_.pairing_codes.push_back(std::exchange(device->code, ""));
    return answer_json(json::object());
  }
  if (method == "POST" && path == "/documents") return document(state_, request);
  if (method == "POST" && path == "/bookings") return open_booking(state_, request);
  if (method == "POST" && match_path("/bookings/*/close", path, &id)) return close_booking(state_, id[0]);
  if (method == "DELETE" && match_path("/bookings/*", path, &id)) return discard_booking(state_, id[0]);
  if (method == "POST" && match_path("/trips/*/email", path, &id)) return trip_email(state_, request, id[0]);
  if (method == "POST" && path == "/test-booking") return test_booking(state_, request);
  if (method == "POST" && path == "/containers")
    return kept(state_.containers, request, {{"outcome", state_.container_outcome}});
  if (method == "POST" && path == "/diagnostics") return kept(state_.diagnostics, request, json::object());
  return Reply::error(404, "Diese Adresse gibt es nicht.");
}

}  // namespace brelvano::testing
