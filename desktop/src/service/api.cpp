#include "service/api.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include "app/core.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {

class HttpConnections {
 public:
  HttpConnections() {
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
  ~HttpConnections() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  // The handle used last comes back first, so sequential requests share its connection.
  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
  }

 private:
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

namespace {

bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The host as the transfer library will connect to it (numeric forms normalised).
bool names_this_computer(std::string_view url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool loopback = false;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      loopback = is_loopback_host(host);
      curl_free(host);
    }
  }
  curl_url_cleanup(parsed);
  return loopback;
}

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

long milliseconds(Clock::Duration duration) {
  return std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
}

// One transfer's bookkeeping, reached from the transfer library's callbacks.
struct Transfer {
  const std::vector<std::string>* pieces = nullptr;
  std::size_t piece = 0;
  std::size_t offset = 0;
  std::string body;
  long status = 0;
  bool head_complete = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// The answer's head is complete at the blank line after a final (non-1xx) status;
// a failure after that point is a failure while reading the body.
std::size_t note_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto blank = line.find(' ');
    transfer.status = blank == std::string_view::npos ? 0 : std::strtol(line.data() + blank + 1, nullptr, 10);
    transfer.head_complete = false;
  } else if ((line == "\r\n" || line == "\n") && transfer.status >= 200) {
    transfer.head_complete = true;
  }
  return size * count;
}

std::size_t give_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto& pieces = *transfer.pieces;
  std::size_t room = size * count;
  std::size_t copied = 0;
  while (copied < room && transfer.piece < pieces.size()) {
    const std::string& piece = pieces[transfer.piece];
    std::size_t n = std::min(room - copied, piece.size() - transfer.offset);
    std::memcpy(buffer + copied, piece.data() + transfer.offset, n);
    copied += n;
    transfer.offset += n;
    if (transfer.offset == piece.size()) {
      ++transfer.piece;
      transfer.offset = 0;
    }
  }
  return copied;
}

// A reused connection that turns out dead is retried by the transfer library on a new
// one; the body must then start again from the wanted position.
int rewind_body(void* user, curl_off_t offset, int origin) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<std::size_t>(offset);
  transfer.piece = 0;
  transfer.offset = 0;
  const auto& pieces = *transfer.pieces;
  while (transfer.piece < pieces.size() && left >= pieces[transfer.piece].size()) {
    left -= pieces[transfer.piece].size();
    ++transfer.piece;
  }
  if (left > 0 && transfer.piece == pieces.size()) return CURL_SEEKFUNC_FAIL;
  transfer.offset = left;
  return CURL_SEEKFUNC_OK;
}

std::string_view failure_kind(CURLcode code, long os_error) {
  if (code == CURLE_OPERATION_TIMEDOUT || os_error == ETIMEDOUT) return "timeout";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return "connect";
    default:
      return "other";
  }
}

std::string without(std::string text, std::string_view part) {
  if (part.empty()) return text;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

struct Failure {
  bool before_head = true;
  std::string description;  // "{kind}: {text}"
};

using Outcome = std::expected<Answer, Failure>;

curl_slist* header_list(const ApiRequest& request) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& header : request.headers) add(header);
  if (request.bearer) add("Authorization: Bearer " + *request.bearer);
  // No 100-continue round trip before a body.
  add("Expect:");
  bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                           [](const std::string& h) { return h.starts_with("Content-Type:"); });
  // Without this the transfer library would call an untyped POST body a form.
  if (request.method == "POST" && !typed) add("Content-Type:");
  return list;
}

Outcome perform(const ApiClient& client, const ApiRequest& request) {
  if (request.failure) return std::unexpected(Failure{true, fmt::format("other: {}", *request.failure)});
  CURL* handle = client.connections->take();
  if (!handle) return std::unexpected(Failure{true, "other: the transfer could not be started"});

  Transfer transfer;
  transfer.pieces = &request.body;
  curl_off_t body_size = 0;
  for (const auto& piece : request.body) body_size += static_cast<curl_off_t>(piece.size());
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = header_list(request);

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so the token never goes to another host.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(client.connect_timeout));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, milliseconds(request.timeout.value_or(client.request_timeout)));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, note_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, give_body);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, rewind_body);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  long os_error = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
  // Nothing of this request (its header list, its buffers) stays in the kept handle.
  curl_easy_reset(handle);
  curl_slist_free_all(headers);
  client.connections->give_back(handle);

  if (code != CURLE_OK) {
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    return std::unexpected(Failure{!transfer.head_complete,
                                   fmt::format("{}: {}", failure_kind(code, os_error), without(text, request.url))});
  }
  return Answer{static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)), std::move(transfer.body)};
}

// The error member of an error body, when it holds more than white space.
std::optional<std::string> server_text(std::string_view body) {
  auto parsed = rec::parse<ErrorBody>(body);
  if (!parsed || !parsed->error || trim_space(*parsed->error).empty()) return std::nullopt;
  return std::move(parsed->error);
}

}  // namespace

std::string api_base_url() {
  const char* raw = std::getenv("BRELVANO_CONNECT_API");
  if (!raw) return std::string(DEFAULT_BASE_URL);
  std::string_view value = raw;
  bool acceptable = is_valid_utf8(value) &&
                    (value.starts_with("https://") || (value.starts_with("http://") && names_this_computer(value)));
  if (!acceptable) return std::string(DEFAULT_BASE_URL);
  while (value.ends_with('/')) value.remove_suffix(1);
  return std::string(value);
}

ApiClient make_api_client(const DeviceInfo& device, const Clock& clock) {
  return ApiClient{api_base_url(),
                   device,
                   fmt::format("BrelvanoConnect/{} ({})", device.app_version, device.platform),
                   clock.real(CONNECT_TIMEOUT),
                   clock.real(REQUEST_TIMEOUT),
                   std::make_shared<HttpConnections>()};
}

ApiError classify_status(std::uint16_t status, std::optional<std::string> server_text) {
  auto with_text = [&](ApiErrorKind kind, std::uint16_t kept, std::string_view fallback) {
    return ApiError{kind, kept, server_text ? std::move(*server_text) : std::string(fallback)};
  };
  if (status == 401) return with_text(ApiErrorKind::unauthorized, 0, UNAUTHORIZED_SENTENCE);
  if (status == 403) return with_text(ApiErrorKind::forbidden, 0, FORBIDDEN_SENTENCE);
  if (status == 408 || status == 429) return with_text(ApiErrorKind::retry_later, status, BUSY_SENTENCE);
  if (status >= 400 && status <= 499) return with_text(ApiErrorKind::rejected, status, REJECTED_SENTENCE);
  return with_text(ApiErrorKind::retry_later, status, UNREACHABLE_SENTENCE);
}

std::string error_text(const ApiError& error) {
  if (error.kind == ApiErrorKind::offline) return std::string(OFFLINE_SENTENCE);
  return error.message;
}

ApiRequest build_request(const ApiClient& client, std::string_view method, std::string_view path,
                         const std::optional<std::string>& token) {
  ApiRequest request = build_url_request(client, method, fmt::format("{}{}{}", client.base_url, API_PREFIX, path));
  if (token) {
    if (!is_header_value(*token) && !request.failure) request.failure = "builder error: invalid header value";
    request.bearer = *token;
  }
  return request;
}

ApiRequest build_url_request(const ApiClient& client, std::string_view method, std::string url) {
  ApiRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  if (CURLU* parsed = curl_url()) {
    CURLUcode code = curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
    if (code != CURLUE_OK) request.failure = fmt::format("builder error: {}", curl_url_strerror(code));
    curl_url_cleanup(parsed);
  }
  add_header(request, "X-Voravez-Version", client.device.app_version);
  add_header(request, "X-Voravez-Platform", client.device.platform);
  add_header(request, "X-Voravez-OS", client.device.os_version);
  return request;
}

void add_header(ApiRequest& request, std::string_view name, std::string_view value) {
  if (!is_header_value(value) && !request.failure) request.failure = "builder error: invalid header value";
  request.headers.push_back(fmt::format("{}: {}", name, value));
}

void set_json_body(ApiRequest& request, std::string json) {
  bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                           [](const std::string& h) { return h.starts_with("Content-Type:"); });
  if (!typed) add_header(request, "Content-Type", "application/json");
  request.body.clear();
  request.body.push_back(std::move(json));
}

Task<ApiResult<Answer>> send_request(std::shared_ptr<Core> core, ApiRequest request) {
  auto transfer = [core, request = std::move(request)] { return perform(core->api, request); };
  auto outcome = co_await run_blocking(core->runtime->blocking_pool(), std::move(transfer));
  if (!outcome) {
    if (outcome.error().before_head) log::to("api").info("request failed: {}", outcome.error().description);
    co_return std::unexpected(ApiError{});
  }
  if (outcome->status < 200 || outcome->status > 299)
    co_return std::unexpected(classify_status(outcome->status, server_text(outcome->body)));
  co_return std::move(*outcome);
}

ApiError unexpected_answer(std::uint16_t status, std::string_view why) {
  log::to("api").warn("unexpected answer ({}): {}", status, why);
  return ApiError{ApiErrorKind::retry_later, status, std::string(UNEXPECTED_SENTENCE)};
}

}  // namespace brelvano
