// The service client: where the service lives, how each request is built with the
// program's identifying headers and the device token, how it is sent, and how every
// failure becomes one ApiError with its German sentence. The client never retries
// and keeps no state between requests beyond its reused connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "service/answers.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct Core;

// This computer as the service sees it; computed once at start.
struct DeviceInfo {
  std::string name;
  std::string platform;
  std::string arch;
  std::string os_version;
  std::string app_version;
  bool operator==(const DeviceInfo&) const = default;
};

inline constexpr std::string_view DEFAULT_BASE_URL = "https://brelvano.live";
inline constexpr std::string_view API_PREFIX = "/api/connect/v1";
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{15};
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{120};
// A file transfer (a document up, the update package down) has no whole-request
// limit, which a slow line could never meet: it ends when nothing moves for
// STALL_LIMIT, or at a ceiling of REQUEST_TIMEOUT plus CEILING_PER_MIB for each MiB
// (an average of 1 KiB/s, the slowest line still waited for).
inline constexpr std::chrono::seconds STALL_LIMIT{60};
inline constexpr std::chrono::seconds CEILING_PER_MIB{1024};
// An answer is read into memory up to this size; a longer one is refused.
inline constexpr std::uint64_t ANSWER_LIMIT = 4 << 20;

// BRELVANO_CONNECT_API when acceptable, else the built-in default; no trailing "/".
// Plain http is accepted for this computer's own addresses only, so the token and
// the documents never travel in clear over a network.
std::string api_base_url();

// The transfer library's handles with their open connections, shared by every
// request so that sequential requests reuse one connection.
class HttpConnections;

struct ApiClient {
  std::string base_url;
  DeviceInfo device;
  std::string user_agent;
  // Real durations (the program's 15 s, 120 s, 60 s and 1024 s on the core's clock).
  Clock::Duration connect_timeout{};
  Clock::Duration request_timeout{};
  Clock::Duration stall_limit{};
  Clock::Duration ceiling_per_mib{};
  std::shared_ptr<HttpConnections> connections;
};

ApiClient make_api_client(const DeviceInfo& device, const Clock& clock);

enum class ApiErrorKind : std::uint16_t { offline, unauthorized, forbidden, rejected, retry_later };

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::offline;
  std::uint16_t status = 0;  // kept for rejected and retry_later; 0 means no HTTP status
  std::string message;       // empty for offline: error_text supplies that sentence
  bool operator==(const ApiError&) const = default;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

inline constexpr std::string_view OFFLINE_SENTENCE =
    "Keine Verbindung zu Brelvano Online. Bitte prüfen Sie die Internetverbindung.";
inline constexpr std::string_view UNAUTHORIZED_SENTENCE =
    "Dieser Computer ist nicht mehr mit Ihrem Reisebüro verbunden. Bitte verbinden Sie ihn neu.";
inline constexpr std::string_view FORBIDDEN_SENTENCE = "Der Zugang Ihres Reisebüros ist derzeit gesperrt.";
inline constexpr std::string_view BUSY_SENTENCE =
    "Brelvano Online ist gerade ausgelastet. Wir versuchen es gleich noch einmal.";
inline constexpr std::string_view REJECTED_SENTENCE = "Brelvano Online hat die Anfrage abgelehnt.";
inline constexpr std::string_view UNREACHABLE_SENTENCE =
    "Brelvano Online ist gerade nicht erreichbar. Wir versuchen es gleich noch einmal.";
inline constexpr std::string_view UNEXPECTED_SENTENCE =
    "Brelvano Online hat unerwartet geantwortet. Bitte versuchen Sie es später noch einmal.";

// The error of a status outside 200..299; a server text replaces the default sentence.
ApiError classify_status(std::uint16_t status, std::optional<std::string> server_text);

// The sentence to show: the no-connection sentence for offline, else the message.
std::string error_text(const ApiError& error);

// A request ready to send, or one marked failed that ends as a transport failure.
struct ApiRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value", in sending order
  std::optional<std::string> bearer;  // sent as Authorization; never logged or shown
  // The body in pieces sent one after the other, so a large document goes out of the
  // buffer it was read into. A POST without pieces sends an empty body.
  std::vector<std::string> body;
  std::optional<std::string> failure;  // why it cannot be sent
  std::optional<Clock::Duration> timeout;  // real; the client's request time-out when none
  // Bounded by the stall limit and a ceiling in proportion to its size instead of the
  // whole-request limit.
  bool file_transfer = false;
  // Where the body of a 2xx answer goes instead of memory (created 0600, flushed),
  // and the most it may hold.
  std::optional<std::filesystem::path> save_to;
  std::uint64_t save_limit = 0;
};

ApiRequest build_request(const ApiClient& client, std::string_view method, std::string_view path,
                         const std::optional<std::string>& token);

// A request to a whole URL (outside the service's API prefix), with the program's
// identifying headers and no token.
ApiRequest build_url_request(const ApiClient& client, std::string_view method, std::string url);

// Adds a header (a value that is no valid header value marks the request failed).
void add_header(ApiRequest& request, std::string_view name, std::string_view value);

// A compact JSON text as the body; Content-Type application/json unless one is set.
void set_json_body(ApiRequest& request, std::string json);

// A 2xx answer with its whole body (empty when it went to the request's file).
struct Answer {
  std::uint16_t status = 0;
  std::string body;
};

// Sends on the blocking pool and waits: a transport failure is offline and logged
// ("request failed: {kind}: {text}"), a failure while the body is read is offline
// without a log line, a status outside 200..299 is classified with the error body.
// A body longer than its cap (ANSWER_LIMIT, or the request's save_limit) is not read
// on: a 2xx answer is then unexpected, an error body counts as none.
Task<ApiResult<Answer>> send_request(std::shared_ptr<Core> core, ApiRequest request);

// Logs "unexpected answer ({status}): {why}" and gives RetryLater with that status.
ApiError unexpected_answer(std::uint16_t status, std::string_view why);

// Reads a 2xx body as T (an empty body is the JSON text null).
template <class T>
ApiResult<T> read_answer(const Answer& answer) {
  auto parsed = rec::parse<T>(answer.body.empty() ? std::string_view("null") : std::string_view(answer.body));
  if (!parsed) return std::unexpected(unexpected_answer(answer.status, parsed.error()));
  return std::move(*parsed);
}

template <class T>
Task<ApiResult<T>> send_and_read(std::shared_ptr<Core> core, ApiRequest request) {
  auto answer = co_await send_request(std::move(core), std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return read_answer<T>(*answer);
}

// Any JSON value counts as success; the callers do not look at it.
inline Task<ApiResult<rec::Json>> send_and_read_value(std::shared_ptr<Core> core, ApiRequest request) {
  return send_and_read<rec::Json>(std::move(core), std::move(request));
}

inline Task<ApiResult<DocumentResponse>> send_and_read_document(std::shared_ptr<Core> core, ApiRequest request) {
  return send_and_read<DocumentResponse>(std::move(core), std::move(request));
}

}  // namespace brelvano
