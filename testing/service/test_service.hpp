// The loopback stand-in of the web service "Brelvano Online" for tests and for trying
// the program by hand. It listens on 127.0.0.1 (a free port unless one is given),
// speaks every endpoint of the protocol under "/api/connect/v1" with realistic
// state, lets a test script any answer, and logs every request.
//
// Starting it and pointing the program at it:
//
//     brelvano::testing::TestService service;            // running until destroyed
//     ScopedEnv api("BRELVANO_CONNECT_API", service.base_url());   // before create_core
//
// Endpoints and their state (all under api(...) = "/api/connect/v1" + path):
//   POST /pair            {"code","device"}: a code of `state.pairing_codes` (wire form
//                         "R2WT-9FJA") pairs once and answers {"token","deviceId","agency"};
//                         any other code: 404 with an error text. No token needed. Once
//                         the pairing is removed (/unpair), its code pairs again.
//   every other endpoint  needs "Authorization: Bearer <token>" of an active device,
//                         else 401 {"error":null}.
//   GET  /status          {"agency","device":{"name"},"markers","limits":{"maxFileBytes"},
//                         "autoImport"[,"latestVersion"]} from the state.
//   POST /unpair          the device's token stops working, its code pairs again; {}.
//   POST /documents       multipart form (file, sha256, fileName, source, detectedAt
//                         [, windowAuftrag][, booking]); with booking: the booking must be
//                         open (else 404) and the answer is {"status":"held"}; a sha256
//                         the service has is "duplicate"; otherwise
//                         `state.document_outcome` ("created" makes a trip, "updated" and
//                         "attached" use the newest trip, "draft" gives a draftId,
//                         "ignored", or any other word as it stands). 413 above
//                         maxFileBytes, 422 without file or sha256, 500 for a file
//                         name of `state.failing_documents`, read and dropped without
//                         an answer for one of `state.dropped_documents`.
//   POST /bookings        {"files": n} opens a booking: {"id"}.
//   POST /bookings/*/close  closes an open booking into a new trip: {"status":"created",
//                         "trip","message","files":[{"fileName","status":"attached",
//                         "message"}…]}; 404 when not open.
//   DELETE /bookings/*    throws an open booking away: {}; 404 when unknown.
//   POST /trips/*/email   {"email"}: the trip gets the address: {"trip"}; 404 unknown
//                         trip, 422 without an address.
//   POST /test-booking    {} or {"email"}: a test trip: {"status":"created","trip","message"}.
//   POST /containers      the snapshot is kept: {"outcome": state.container_outcome}.
//   POST /diagnostics     the report is kept: {}.
// Outside the prefix nothing is served until a test adds it: `serve_update` for the
// update feed ("/connect/latest.json") with its package, `serve_file` and `route` for
// anything else.
//
// Scripted answers come before the endpoints: `script(method, path_pattern, reply,
// times)` answers the next `times` matching requests (0: every one until
// `clear_scripts`). A Reply can be any status with raw bytes (Reply::raw, ::json,
// ::error, ::empty), delayed before its head (.after(ms)), cut in the middle of its
// body (Reply::cut_in_body) or dropped without an answer (Reply::drop); its body can
// be followed by `filler` blanks made while sent (an answer of GiBs), go without a
// Content-Length, go out at a `pace` and stop after `stall_after` bytes with the
// connection left open (`body_bytes_sent()` counts what went out). `set_read_pace`
// makes the service a slow reader of request bodies, or one that stops reading
// after some bytes (an upload that stalls). Note that the
// client retries a GET once on a fresh connection when a reused connection is closed
// before any answer; script a drop with times 2 (or 0) to see a GET fail (every other
// request goes on a connection of its own and is never sent again).
// `set_unreachable(true)` drops every request until switched back.
//
// Every request is logged (Request: method, path, headers in order, raw head and
// body, multipart parts, the connection it came on, its arrival time); `connections()`
// counts accepted TCP connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_server.hpp"

namespace brelvano::testing {

inline constexpr std::string_view API = "/api/connect/v1";

// "/api/connect/v1" + path.
std::string api(std::string_view path);

struct ServiceState {
  struct Device {
    std::string id;
    std::string token;
    std::string name;
    nlohmann::json info;  // the "device" object the pairing sent
    bool active = true;
    std::string code;  // the pairing code it paired with; none for an issued token
  };
  struct Document {
    std::string sha256;
    std::string file_name;
    std::string source;
    std::string detected_at;
    std::optional<std::string> window_auftrag;
    std::optional<std::string> booking;
    std::size_t size = 0;
    std::string status;
    std::optional<std::string> trip_id;
  };
  struct Booking {
    std::string id;
    std::int64_t files = 0;
    std::vector<std::string> held;  // file names, in upload order
    bool open = true;
  };

  std::vector<std::string> pairing_codes{"R2WT-9FJA"};
  nlohmann::json agency = {{"name", "Reisebüro Sonnenschein"},
                           {"slug", "sonnenschein"},
                           {"logoUrl", "https://brelvano.live/logos/sonnenschein.png"},
                           {"contactEmail", "team@sonnenschein-reisen.de"}};
  nlohmann::json markers = {{"booking", {"Buchungsbestätigung", "Reisebestätigung", "Rechnung"}},
                            {"agency", {"Reisebüro Sonnenschein", "Sonnenschein Reisen"}},
                            {"travel", {"Flug", "Hotel", "Reiseverlauf", "Abflug"}},
                            {"nonTravel", {"Gehaltsabrechnung", "Kontoauszug"}}};
  std::optional<std::uint64_t> max_file_bytes = 15 * 1024 * 1024;
  std::optional<std::string> latest_version;
  bool auto_import = true;
  std::string document_outcome = "created";
  std::set<std::string> failing_documents;  // file names answered 500 every time
  std::set<std::string> dropped_documents;  // file names read and dropped unanswered every time
  std::string container_outcome = "stored";

  std::vector<Device> devices;
  std::vector<nlohmann::json> trips;  // Trip objects, oldest first
  std::vector<Document> documents;
  std::vector<Booking> bookings;
  std::vector<nlohmann::json> diagnostics;
  std::vector<nlohmann::json> containers;

  // The active device of a token.
  Device* device(std::string_view token);
};

class TestService {
 public:
  // Port 0: a free port.
  explicit TestService(std::uint16_t port = 0);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::uint16_t port() const;

  // Reads or changes the state under the service's lock.
  template <class F>
  auto with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(state_);
  }

  // A paired device with a fresh token (as if a pairing had happened); the token.
  std::string issue_token(std::string device_name = "Rezeption");
  // Every token the service handed out.
  std::vector<std::string> tokens();

  void script(std::string method, std::string path_pattern, Reply reply, std::size_t times = 1);
  void clear_scripts();
  void set_unreachable(bool unreachable);

  // Adds (or replaces) a handler for requests outside the endpoints above.
  void route(std::string method, std::string path_pattern, Handler handler);
  void serve_file(std::string path, std::string bytes, std::string content_type = "application/octet-stream");
  // The feed offers `version` for linux-x86_64 with the package served at
  // "/connect/packages/<version>" and `signature` (the base64 text of its minisign
  // signature file) as it stands.
  void serve_update(const std::string& version, std::string package, const std::string& signature);

  // Called after each request with its answer (the executable prints them).
  void on_request(std::function<void(const Request&, const Reply&)> observer);

  std::vector<Request> requests();
  // Only those of the method and path pattern.
  std::vector<Request> requests(std::string_view method, std::string_view path_pattern);
  // Waits until that many such requests were logged; false after the timeout.
  bool wait_for_requests(std::string_view method, std::string_view path_pattern, std::size_t count,
                         std::chrono::milliseconds timeout);
  void clear_log();
  std::size_t connections() const;
  std::uint64_t body_bytes_sent() const;
  void set_read_pace(ReadPace pace);

 private:
  struct Script {
    std::string method;
    std::string pattern;
    Reply reply;
    std::size_t left;  // 0: until cleared
  };
  struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
  };

  Reply answer(const Request& request);
  Reply endpoint(Request& request);

  std::mutex mutex_;
  std::condition_variable logged_;
  ServiceState state_;
  std::vector<Script> scripts_;
  std::vector<Route> routes_;
  std::vector<Request> log_;
  bool unreachable_ = false;
  std::function<void(const Request&, const Reply&)> observer_;
  std::unique_ptr<HttpServer> server_;  // last: stopped before the state goes
};

}  // namespace brelvano::testing
