/*
 * Sends the service's HTTP requests through libcurl and turns each outcome into an Answer or an
 * ApiError. The builders (build_url_request, build_request, add_header, set_json_body) record any
 * invalid piece in request.failure instead of throwing. send_request runs perform on the blocking
 * pool. perform borrows a pooled easy handle from HttpConnections and points the header, body,
 * upload, seek and progress callbacks at one Transfer record. It then turns what those callbacks
 * noted, or libcurl's result code, into a Failure, which send_request maps to an ApiError, logging
 * only failures marked to be logged.
 */
#include "service/api.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "app/core.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {

// A last-in-first-out pool of easy handles behind one mutex. A taken handle belongs to the caller
// until give_back, so the destructor cleans up only the idle ones.
class HttpConnections {
 public:
  HttpConnections() {
    static std::once_flag started;
    // Global libcurl setup runs once per process, however many pools are built.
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
    // Created outside the lock; a null handle goes back to the caller, and perform reports it as a
    // failure.
    return curl_easy_init();
  }

  // perform resets each handle before returning it, so no options of one request carry into the
  // next.
  void give_back(CURL* handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
  }

 private:
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

namespace {

// Taken by value so a copy can be lowercased; only ASCII 'A'..'Z' are shifted (+32), which is
// enough for the forms compared below.
bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (host == "localhost") return true;
  // A bracketed IPv6 literal: the brackets are stripped before parsing, and only the loopback
  // address passes.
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
  // If the parser cannot be allocated, the host counts as not loopback, so api_base_url keeps its
  // default.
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

// Rejects control bytes other than tab, and DEL. This keeps a CR or LF in a value from splitting a
// header line; bytes from 0x80 up pass.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Truncates to whole milliseconds and never gives less than 1, because libcurl reads 0 as no
// limit. For example, a 0.4 ms duration becomes 1.
long milliseconds(Clock::Duration duration) {
  return std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
}

using Steady = std::chrono::steady_clock;

// One transfer's bookkeeping, reached from the transfer library's callbacks.
struct Transfer {
  // Points at request.body for the upload callbacks; piece and offset are their read cursor, which
  // rewind_body can move back.
  const std::vector<std::string>* pieces = nullptr;
  std::size_t piece = 0;
  std::size_t offset = 0;
  std::string body;
  // Set from each status line, so after 1xx answers it holds the final status.
  long status = 0;
  bool head_complete = false;

  // A 2xx body goes into this file (when open) up to save_limit, any other body into
  // memory up to ANSWER_LIMIT.
  int file = -1;
  // received counts only the current answer's body and is compared against body_limit before each
  // chunk is kept.
  std::uint64_t save_limit = 0;
  std::uint64_t received = 0;
  bool too_long = false;
  std::optional<std::string> write_failure;

  // A file transfer is watched for progress instead of a whole-request limit.
  Steady::time_point started{};
  Steady::time_point last_move{};
  curl_off_t moved = 0;
  // The watch's limits in seconds, copied from the client when a file transfer starts.
  double stall_seconds = 0;
  double base_seconds = 0;
  double seconds_per_mib = 0;
  std::optional<std::string> cut;  // why the watch ended it
};

double seconds_of(Clock::Duration duration) { return std::chrono::duration<double>(duration).count(); }

// Depends on the status, so an error answer to a saving request lands in memory, where server_text
// can read it.
bool saves_to_file(const Transfer& transfer) {
  return transfer.file >= 0 && transfer.status >= 200 && transfer.status <= 299;
}

// For example, a 2xx answer with a file open uses save_limit, while a 404 uses ANSWER_LIMIT (4
// MiB).
std::uint64_t body_limit(const Transfer& transfer) {
  return saves_to_file(transfer) ? transfer.save_limit : ANSWER_LIMIT;
}

// Reads errno right away; call it before anything else that could change errno.
std::string socket_errno_text() { return std::strerror(errno); }

// A new answer (a retry on a fresh connection, a final status after 1xx) starts its
// body afresh.
void restart_body(Transfer& transfer) {
  transfer.body.clear();
  transfer.received = 0;
  // The file is truncated and rewound as well, so a new answer overwrites the old one instead of
  // appending to it. A failure here is recorded and checked after the transfer ends.
  if (transfer.file >= 0 && (::ftruncate(transfer.file, 0) != 0 || ::lseek(transfer.file, 0, SEEK_SET) != 0))
    transfer.write_failure = socket_errno_text();
}

// Loops over partial writes and retries on EINTR. Any other error returns false with errno still
// set for socket_errno_text.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Any return value other than n makes libcurl abort the transfer; the too_long and write_failure
// flags then tell perform why.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The check comes before counting. For example, with a limit of 100, 90 received and a 20-byte
  // chunk, too_long is set and nothing of the chunk is kept.
  if (transfer.received + n > body_limit(transfer)) {
    transfer.too_long = true;
    return 0;
  }
  transfer.received += n;
  if (!saves_to_file(transfer)) {
    transfer.body.append(data, n);
  } else if (!write_all(transfer.file, data, n)) {
    transfer.write_failure = socket_errno_text();
    return 0;
  }
  return n;
}

// Header names are compared ASCII case-insensitively.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The answer's head is complete at the blank line after a final (non-1xx) status;
// a failure after that point is a failure while reading the body. A length announced
// beyond the cap ends the transfer before any of the body is read.
std::size_t note_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto blank = line.find(' ');
    // The number after the first space is the status; for example, "HTTP/1.1 100 Continue" gives
    // 100. Each status line starts a new answer, so the head flag and the body reset.
    transfer.status = blank == std::string_view::npos ? 0 : std::strtol(line.data() + blank + 1, nullptr, 10);
    transfer.head_complete = false;
    restart_body(transfer);
  } else if ((line == "\r\n" || line == "\n") && transfer.status >= 200) {
    transfer.head_complete = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                          same_name(line.substr(0, colon), "Content-Length") && transfer.status >= 200) {
    // strtoull skips leading spaces; a value it cannot parse becomes 0, which never exceeds the
    // cap. Returning 0 from a header callback aborts the transfer.
    std::uint64_t announced = std::strtoull(line.data() + colon + 1, nullptr, 10);
    if (announced > body_limit(transfer)) {
      transfer.too_long = true;
      return 0;
    }
  }
  return size * count;
}

// Ends a file transfer when nothing moved for the stall limit, or when it outlasts
// the ceiling for its size (the body sent, else the answer's announced length or cap).
int watch_progress(void* user, curl_off_t download_total, curl_off_t download_now, curl_off_t upload_total,
                   curl_off_t upload_now) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto now = Steady::now();
  // Any change in the combined up and down count resets the stall clock.
  if (download_now + upload_now != transfer.moved) {
    transfer.moved = download_now + upload_now;
    transfer.last_move = now;
  }
  if (std::chrono::duration<double>(now - transfer.last_move).count() >= transfer.stall_seconds) {
    transfer.cut = fmt::format("timeout: nothing moved for {:g} s", transfer.stall_seconds);
    // A nonzero return aborts the transfer; cut keeps the reason, which perform reports ahead of
    // libcurl's own code.
    return 1;
  }
  double size = static_cast<double>(std::max(upload_total, download_total));
  // With no download length known yet, a saving request assumes its full save_limit. For example,
  // a 50 MiB limit with base 120 and 1024 s per MiB gives 120 + 51200 s.
  if (download_total <= 0 && transfer.file >= 0) size = std::max(size, static_cast<double>(transfer.save_limit));
  double ceiling = transfer.base_seconds + transfer.seconds_per_mib * size / (1024.0 * 1024.0);
  if (std::chrono::duration<double>(now - transfer.started).count() >= ceiling) {
    transfer.cut = fmt::format("timeout: longer than the {:g} s allowed for its size", ceiling);
    return 1;
  }
  return 0;
}

// Fills libcurl's buffer across piece boundaries; returning 0 once every piece is used ends the
// body. For example, with pieces of 3 and 5 bytes and room for 4, it copies 3 + 1 and leaves piece
// 1, offset 1.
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
    // Empty pieces are stepped over here as well, since n is 0 and the offset already equals their
    // size.
    if (transfer.offset == piece.size()) {
      ++transfer.piece;
      transfer.offset = 0;
    }
  }
  return copied;
}

// The transfer library may send a request again on its own (an HTTP/2 stream the peer
// refused); the body must then start again from the wanted position.
int rewind_body(void* user, curl_off_t offset, int origin) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<std::size_t>(offset);
  transfer.piece = 0;
  transfer.offset = 0;
  const auto& pieces = *transfer.pieces;
  // Walks whole pieces off the offset. For example, pieces of 3 and 5 with offset 4 leave piece 1,
  // offset 1. An offset equal to the total lands at the end; a larger one fails.
  while (transfer.piece < pieces.size() && left >= pieces[transfer.piece].size()) {
    left -= pieces[transfer.piece].size();
    ++transfer.piece;
  }
  if (left > 0 && transfer.piece == pieces.size()) return CURL_SEEKFUNC_FAIL;
  transfer.offset = left;
  return CURL_SEEKFUNC_OK;
}

// The timeout check comes first, whether libcurl or the OS reported it. The word chosen becomes
// the prefix of the failure description.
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
  // Searching resumes at the same position, because erasing shifts the rest of the text there. The
  // empty check above prevents an endless loop at position 0.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

// send_request logs description only when logged is set; too_long and status route the failure to
// an ApiError with a status instead.
struct Failure {
  bool logged = true;        // before the head, a watch's cut, a local write failure
  std::string description;   // "{kind}: {text}", or why the answer is refused
  bool too_long = false;     // the answer's body passed its cap
  std::uint16_t status = 0;  // of the answer whose body was too long
};

using TransferOutcome = std::expected<Answer, Failure>;

// The caller owns the returned list and must free it after the transfer. The bearer goes only
// here, never into request.headers.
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

// The file a 2xx body is saved to, made afresh: never opened through a link someone
// left there, never with the permissions of an older file.
std::expected<int, std::string> open_save_file(const std::filesystem::path& path) {
  // Unlinking first lets O_EXCL create the file anew; ENOENT only means there was nothing to
  // remove.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(socket_errno_text());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(socket_errno_text());
  return fd;
}

// Clamps libcurl's long into 0..65535 for the status fields.
std::uint16_t status_number(long status) { return static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)); }

TransferOutcome perform(const ApiClient& client, const ApiRequest& request) {
  // A request marked failed never reaches the network; its reason is logged as an "other"
  // transport failure.
  if (request.failure) return std::unexpected(Failure{true, fmt::format("other: {}", *request.failure)});
  Transfer transfer;
  if (request.save_to) {
    auto file = open_save_file(*request.save_to);
    if (!file)
      return std::unexpected(
          Failure{true, fmt::format("other: cannot write {}: {}", request.save_to->filename().string(), file.error())});
    transfer.file = *file;
    transfer.save_limit = request.save_limit;
  }
  CURL* handle = client.connections->take();
  if (!handle) {
    if (transfer.file >= 0) ::close(transfer.file);
    return std::unexpected(Failure{true, "other: the transfer could not be started"});
  }

  transfer.pieces = &request.body;
  curl_off_t body_size = 0;
  // The total of all pieces is declared as the POST size, so libcurl sends that length for the
  // body.
  for (const auto& piece : request.body) body_size += static_cast<curl_off_t>(piece.size());
  // Lives on this stack frame while libcurl writes into it; curl_easy_reset detaches it before the
  // frame ends.
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = header_list(request);

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals, which this code needs because it runs on pool threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so the token never goes to another host.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(client.connect_timeout));
  // The transfer library sends a request again, unasked, when a reused connection dies
  // before any answer, although the peer may have acted on it already. Only a GET is safe
  // to repeat; anything else (a pairing, a booking, a document) goes on a connection of
  // its own, which is never retried that way.
  if (request.method != "GET") curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  // A file transfer is bounded by watch_progress alone, so request.timeout has no effect on it.
  if (request.file_transfer) {
    transfer.started = transfer.last_move = Steady::now();
    transfer.stall_seconds = seconds_of(client.stall_limit);
    transfer.base_seconds = seconds_of(client.request_timeout);
    transfer.seconds_per_mib = seconds_of(client.ceiling_per_mib);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watch_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  } else {
    // A per-request timeout overrides the client's default.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, milliseconds(request.timeout.value_or(client.request_timeout)));
  }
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
    // Other methods go as a custom verb, with no read callback, so they send no body.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  long os_error = 0;
  // The status and OS error are read before the handle is reset and handed to another request.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
  // Nothing of this request (its header list, its buffers) stays in the kept handle.
  curl_easy_reset(handle);
  curl_slist_free_all(headers);
  client.connections->give_back(handle);
  if (transfer.file >= 0) {
    // fsync runs only after a successful transfer, so a saved file is on disk before success is
    // reported; an fsync error counts as a write failure.
    if (code == CURLE_OK && ::fsync(transfer.file) != 0) transfer.write_failure = socket_errno_text();
    ::close(transfer.file);
  }

  // Checked first, because libcurl reports a callback's refusal only as a write error. This case
  // is not logged here; send_request decides.
  if (transfer.too_long)
    return std::unexpected(Failure{false, fmt::format("the answer is longer than {} bytes", body_limit(transfer)),
                                   true, status_number(transfer.status)});
  if (transfer.write_failure)
    return std::unexpected(Failure{true, fmt::format("other: cannot write {}: {}",
                                                     request.save_to->filename().string(), *transfer.write_failure)});
  if (transfer.cut) return std::unexpected(Failure{true, *transfer.cut});
  // Logged only when the failure came before the final head was complete.
  if (code != CURLE_OK) {
    // libcurl's detailed message when it filled the buffer, otherwise the generic text for the
    // code, with the URL removed from it.
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    return std::unexpected(Failure{!transfer.head_complete,
                                   fmt::format("{}: {}", failure_kind(code, os_error), without(text, request.url))});
  }
  // The body is empty when it went to the file.
  return Answer{status_number(status), std::move(transfer.body)};
}

// The error member of an error body, when it holds more than white space.
std::optional<std::string> server_text(std::string_view body) {
  auto parsed = rec::parse<ErrorBody>(body);
  // A missing, unparsable or whitespace-only error member gives nullopt, so classify_status uses
  // its default sentence.
  if (!parsed || !parsed->error || trim_space(*parsed->error).empty()) return std::nullopt;
  return std::move(parsed->error);
}

}  // namespace

std::string api_base_url() {
  const char* raw = std::getenv("BRELVANO_CONNECT_API");
  if (!raw) return std::string(DEFAULT_BASE_URL);
  std::string_view value = raw;
  // The scheme prefixes are matched case-sensitively. Invalid UTF-8, any other scheme, or plain
  // http to a host other than loopback all fall back to the default.
  bool acceptable = is_valid_utf8(value) &&
                    (value.starts_with("https://") || (value.starts_with("http://") && names_this_computer(value)));
  if (!acceptable) return std::string(DEFAULT_BASE_URL);
  while (value.ends_with('/')) value.remove_suffix(1);
  return std::string(value);
}

ApiClient make_api_client(const DeviceInfo& device, const Clock& clock) {
  // Each call builds its own HttpConnections; only copies of this client share connections.
  return ApiClient{api_base_url(),
                   device,
                   fmt::format("BrelvanoConnect/{} ({})", device.app_version, device.platform),
                   clock.real(CONNECT_TIMEOUT),
                   clock.real(REQUEST_TIMEOUT),
                   clock.real(STALL_LIMIT),
                   clock.real(CEILING_PER_MIB),
                   std::make_shared<HttpConnections>()};
}

ApiError classify_status(std::uint16_t status, std::optional<std::string> server_text) {
  auto with_text = [&](ApiErrorKind kind, std::uint16_t kept, std::string_view fallback) {
    return ApiError{kind, kept, server_text ? std::move(*server_text) : std::string(fallback)};
  };
  // For example, 401 gives unauthorized with status 0, 429 gives retry_later keeping 429, and 404
  // gives rejected. A 500 or a 3xx (redirects are not followed) gives retry_later with the
  // unreachable sentence.
  if (status == 401) return with_text(ApiErrorKind::unauthorized, 0, UNAUTHORIZED_SENTENCE);
  if (status == 403) return with_text(ApiErrorKind::forbidden, 0, FORBIDDEN_SENTENCE);
  if (status == 408 || status == 429) return with_text(ApiErrorKind::retry_later, status, BUSY_SENTENCE);
  if (status >= 400 && status <= 499) return with_text(ApiErrorKind::rejected, status, REJECTED_SENTENCE);
  return with_text(ApiErrorKind::retry_later, status, UNREACHABLE_SENTENCE);
}

std::string error_text(const ApiError& error) {
  // offline always shows the fixed sentence, whatever message holds.
  if (error.kind == ApiErrorKind::offline) return std::string(OFFLINE_SENTENCE);
  return error.message;
}

ApiRequest build_request(const ApiClient& client, std::string_view method, std::string_view path,
                         const std::optional<std::string>& token) {
  // For example, the path "/devices" becomes base_url + "/api/connect/v1/devices".
  ApiRequest request = build_url_request(client, method, fmt::format("{}{}{}", client.base_url, API_PREFIX, path));
  if (token) {
    // The first recorded failure is kept. perform refuses a failed request, so an invalid bearer
    // is stored but never sent.
    if (!is_header_value(*token) && !request.failure) request.failure = "builder error: invalid header value";
    request.bearer = *token;
  }
  return request;
}

ApiRequest build_url_request(const ApiClient& client, std::string_view method, std::string url) {
  ApiRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  // The URL is parsed only to check it. If the parser cannot be allocated, the URL goes unchecked.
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
  // The header is still appended; a failed request never sends it anyway.
  if (!is_header_value(value) && !request.failure) request.failure = "builder error: invalid header value";
  request.headers.push_back(fmt::format("{}: {}", name, value));
}

void set_json_body(ApiRequest& request, std::string json) {
  // An existing Content-Type is found by an exact, case-sensitive prefix.
  bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                           [](const std::string& h) { return h.starts_with("Content-Type:"); });
  if (!typed) add_header(request, "Content-Type", "application/json");
  // Replaces any earlier body pieces with the single JSON piece.
  request.body.clear();
  request.body.push_back(std::move(json));
}

Task<ApiResult<Answer>> send_request(std::shared_ptr<Core> core, ApiRequest request) {
  // The lambda owns core and the request, so both outlive this coroutine's suspension while
  // perform runs on the pool.
  auto transfer = [core, request = std::move(request)] { return perform(core->api, request); };
  auto outcome = co_await run_blocking(core->runtime->blocking_pool(), std::move(transfer));
  if (!outcome) {
    const Failure& failure = outcome.error();
    // An oversized 2xx body is reported as unexpected and logged as a warning; an oversized error
    // body is classified with no server text.
    if (failure.too_long && failure.status >= 200 && failure.status <= 299)
      co_return std::unexpected(unexpected_answer(failure.status, failure.description));
    if (failure.too_long) co_return std::unexpected(classify_status(failure.status, std::nullopt));
    if (failure.logged) log::to("api").info("request failed: {}", failure.description);
    // A default ApiError is offline with status 0.
    co_return std::unexpected(ApiError{});
  }
  if (outcome->status < 200 || outcome->status > 299)
    co_return std::unexpected(classify_status(outcome->status, server_text(outcome->body)));
  co_return std::move(*outcome);
}

ApiError unexpected_answer(std::uint16_t status, std::string_view why) {
  log::to("api").warn("unexpected answer ({}): {}", status, why);
  // Always retry_later, whatever the status, with the unexpected sentence as its message.
  return ApiError{ApiErrorKind::retry_later, status, std::string(UNEXPECTED_SENTENCE)};
}

}  // namespace brelvano
