/*
 * A loopback-only HTTP/1.1 server for tests that runs one asio io_context on its own thread, with
 * each accepted connection served by a coroutine. A connection loops over keep-alive requests: it
 * reads the head, then a chunked or Content-Length body at the configured read pace, and parses
 * multipart forms. It then gets a Reply from the handler and sends it with the reply's delay,
 * pace, filler, stall or cut. Handlers may answer later from any thread through Respond; Pending
 * carries that answer back to the waiting coroutine, and Gate lets such answers post to the
 * io_context only until the destructor clears it.
 */
#include "http_server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brelvano::testing {
namespace {

using asio::ip::tcp;

// When this many bytes are buffered without a blank line ending the head, serve drops the
// connection without an answer.
constexpr std::size_t HEAD_LIMIT = 1 << 20;

// ASCII case-insensitive equality for header names and tokens; the unsigned char cast keeps
// std::tolower defined for bytes above 127.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs; CR and LF never reach here because callers split lines on CRLF
// first.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Unknown codes get the phrase "Status", so every status line stays well-formed.
std::string_view reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads the request line and header lines of `request.head`.
bool parse_head(Request& request) {
  // The target is everything between the first and the last space, e.g. "GET /a?b=1 HTTP/1.1"
  // gives method "GET", target "/a?b=1" and path "/a"; one space only (first == second) is
  // rejected. The head always ends in CRLFCRLF as serve cuts it, so the header loop stops at the
  // blank line.
  std::string_view head = request.head;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto first = line.find(' ');
  auto second = line.rfind(' ');
  if (first == std::string_view::npos || second == first) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  head.remove_prefix(line_end + 2);
  while (!head.empty() && !head.starts_with("\r\n")) {
    auto end = head.find("\r\n");
    std::string_view header = head.substr(0, end);
    auto colon = header.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.push_back({std::string(header.substr(0, colon)), std::string(trim(header.substr(colon + 1)))});
    head.remove_prefix(end + 2);
  }
  return true;
}

// Expects `text` to start at the opening quote and advances it past the closing one; a backslash
// keeps the next character literally, and an unterminated value runs to the end.
std::string quoted_value(std::string_view& text) {
  std::string out;
  text.remove_prefix(1);  // the opening quote
  while (!text.empty() && text.front() != '"') {
    if (text.front() == '\\' && text.size() > 1) text.remove_prefix(1);
    out += text.front();
    text.remove_prefix(1);
  }
  if (!text.empty()) text.remove_prefix(1);
  return out;
}

// Reads `name="…"; filename="…"` after "form-data".
void read_disposition(std::string_view value, FormPart& part) {
  // The disposition type before the first ';' is skipped and keys other than name and filename are
  // ignored, e.g. `form-data; name="file"; filename="a.pdf"` sets name "file" and filename
  // "a.pdf".
  auto semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return;
  value.remove_prefix(semicolon + 1);
  while (!value.empty()) {
    value = trim(value);
    auto equals = value.find('=');
    if (equals == std::string_view::npos) return;
    std::string key(trim(value.substr(0, equals)));
    value.remove_prefix(equals + 1);
    std::string parsed;
    if (value.starts_with('"')) {
      parsed = quoted_value(value);
    } else {
      auto end = value.find(';');
      parsed = std::string(trim(value.substr(0, end)));
      value.remove_prefix(end == std::string_view::npos ? value.size() : end);
    }
    if (key == "name") part.name = parsed;
    if (key == "filename") part.filename = parsed;
    // Skips anything left between a value and the next ';'.
    auto next = value.find(';');
    if (next == std::string_view::npos) return;
    value.remove_prefix(next + 1);
  }
}

// `buffer` holds bytes read but not yet consumed, which may include the start of the next
// pipelined request.
struct Connection {
  tcp::socket socket;
  std::string buffer;
};

// A deferred answer and, while its connection waits, the timer that wakes it. The
// timer is touched only on the server's thread.
struct Pending {
  std::mutex mutex;
  std::optional<Reply> reply;
  asio::steady_timer* waiting = nullptr;
};

// The server's io_context for answers given on other threads; none once it stops.
struct Gate {
  std::mutex mutex;
  asio::io_context* io = nullptr;
};

// Appends at most 64 KiB per read; false on a read error or end of stream.
asio::awaitable<bool> fill(Connection& connection) {
  char block[65536];
  std::error_code ec;
  std::size_t got = co_await connection.socket.async_read_some(asio::buffer(block),
                                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec || got == 0) co_return false;
  connection.buffer.append(block, got);
  co_return true;
}

asio::awaitable<bool> send(Connection& connection, std::string_view bytes) {
  std::error_code ec;
  co_await asio::async_write(connection.socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

void close(Connection& connection) {
  std::error_code ec;
  connection.socket.shutdown(tcp::socket::shutdown_both, ec);
  connection.socket.close(ec);
}

// Waits on the connection's executor; false when the wait was cut short (the server stops).
asio::awaitable<bool> pause(std::chrono::steady_clock::duration wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// Seconds needed to move `bytes` at `pace` bytes per second, e.g. 1000 bytes at pace 500 give 2 s;
// callers only use it when pace is positive.
std::chrono::steady_clock::duration time_for(std::uint64_t bytes, std::uint64_t pace) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(pace)));
}

// Reads more of a body as the pace allows: false when the peer left, or when the
// pace says stop (then it waits until the server stops).
asio::awaitable<bool> fill_body(Connection& connection, const ReadPace& pace, std::uint64_t& read) {
  // Once the count reaches stop_after, the connection is held open silently instead of being read
  // further.
  if (pace.stop_after && read >= *pace.stop_after) {
    co_await pause(std::chrono::hours(24));
    co_return false;
  }
  std::size_t before = connection.buffer.size();
  if (!co_await fill(connection)) co_return false;
  std::size_t got = connection.buffer.size() - before;
  read += got;
  if (pace.pace > 0 && !co_await pause(time_for(got, pace.pace))) co_return false;
  co_return true;
}

// The body after the head: chunked or by Content-Length. False when the peer left.
asio::awaitable<bool> read_body(Connection& connection, Request& request, ReadPace pace) {
  // Bytes already buffered after the head count towards stop_after.
  std::uint64_t read = connection.buffer.size();
  auto encoding = request.header("Transfer-Encoding");
  if (encoding && same_text(trim(*encoding), "chunked")) {
    for (;;) {
      std::size_t line_end;
      while ((line_end = connection.buffer.find("\r\n")) == std::string::npos)
        if (!co_await fill(connection)) co_return false;
      // std::stoul reads the leading hex digits of the size line, so "1a" is 26 bytes.
      std::size_t size = std::stoul(connection.buffer.substr(0, line_end), nullptr, 16);
      connection.buffer.erase(0, line_end + 2);
      if (size == 0) {
        // No trailers are ever sent here: just the closing blank line.
        while (connection.buffer.size() < 2)
          if (!co_await fill(connection)) co_return false;
        connection.buffer.erase(0, 2);
        co_return true;
      }
      // Waits for the whole chunk plus its trailing CRLF before copying the data.
      while (connection.buffer.size() < size + 2)
        if (!co_await fill_body(connection, pace, read)) co_return false;
      request.body.append(connection.buffer, 0, size);
      connection.buffer.erase(0, size + 2);
    }
  }
  // Without chunked encoding or Content-Length the body is empty.
  std::size_t length = 0;
  if (auto given = request.header("Content-Length")) length = std::stoul(*given);
  while (connection.buffer.size() < length)
    if (!co_await fill_body(connection, pace, read)) co_return false;
  // Bytes beyond the body stay buffered for the next request on the connection.
  request.body = connection.buffer.substr(0, length);
  connection.buffer.erase(0, length);
  co_return true;
}

// Content-Length counts the filler too; a close-delimited reply has no length and always closes
// the connection.
std::string answer_head(const Reply& reply, bool keep_alive) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
  for (const auto& header : reply.headers) head += fmt::format("{}: {}\r\n", header.name, header.value);
  if (!reply.close_delimited) head += fmt::format("Content-Length: {}\r\n", reply.body.size() + reply.filler);
  if (!keep_alive || reply.close_delimited) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Sends the body with its filler at the reply's pace; false when the peer left or the
// reply stalls (then only after the server stops).
asio::awaitable<bool> send_body(Connection& connection, const Reply& reply, std::atomic<std::uint64_t>& sent) {
  // With a pace, blocks are a fiftieth of it (between 1 and 65536 bytes), each followed by a
  // pause, e.g. pace 5000 sends 100-byte blocks with 20 ms pauses; stall_after caps the bytes sent
  // before the long wait.
  std::uint64_t total = reply.body.size() + reply.filler;
  std::uint64_t end = reply.stall_after ? std::min(total, *reply.stall_after) : total;
  std::uint64_t block = reply.pace > 0 ? std::clamp<std::uint64_t>(reply.pace / 50, 1, 65536) : 65536;
  std::string chunk;
  for (std::uint64_t at = 0; at < end;) {
    std::uint64_t n = std::min(block, end - at);
    chunk.clear();
    if (at < reply.body.size()) chunk = reply.body.substr(at, n);
    // Past the end of the real body, the block is padded with spaces, which is how the filler is
    // sent.
    chunk.resize(n, ' ');
    if (!co_await send(connection, chunk)) co_return false;
    sent += n;
    at += n;
    if (reply.pace > 0 && !co_await pause(time_for(n, reply.pace))) co_return false;
  }
  if (end < total) {
    co_await pause(std::chrono::hours(24));
    co_return false;
  }
  co_return true;
}

}  // namespace

struct HttpServer::Inner {
  DeferredHandler handle;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::uint64_t> body_bytes{0};
  std::mutex pace_mutex;
  ReadPace read_pace;
  std::uint16_t port = 0;
  // Declared after what the connections use, so it is destroyed (and with it every
  // suspended connection) while those still exist.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Accept errors while the acceptor is open are retried; a closed acceptor ends the loop.
  // Connection numbers start at 1.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      std::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      std::size_t number = ++accepted;
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve(Connection{std::move(socket), {}}, number), asio::detached);
    }
  }

  asio::awaitable<void> serve(Connection connection, std::size_t number) {
    for (;;) {
      std::size_t head_end;
      while ((head_end = connection.buffer.find("\r\n\r\n")) == std::string::npos) {
        // A head that grows beyond the limit or a peer that leaves ends the connection without an
        // answer.
        if (connection.buffer.size() > HEAD_LIMIT || !co_await fill(connection)) co_return;
      }
      Request request;
      request.head = connection.buffer.substr(0, head_end + 4);
      connection.buffer.erase(0, head_end + 4);
      request.connection = number;
      if (!parse_head(request)) {
        co_await send(connection, answer_head(Reply::empty(400), false));
        close(connection);
        co_return;
      }
      auto expect = request.header("Expect");
      // The interim 100 Continue is sent before the body is read, because clients using Expect
      // wait for it.
      if (expect && same_text(*expect, "100-continue") && !co_await send(connection, "HTTP/1.1 100 Continue\r\n\r\n"))
        co_return;
      // The pace is copied under the lock for each request, so set_read_pace affects only bodies
      // read after it.
      ReadPace pace;
      {
        std::lock_guard lock(pace_mutex);
        pace = read_pace;
      }
      if (!co_await read_body(connection, request, pace)) co_return;
      request.received = std::chrono::steady_clock::now();
      // parts stay empty unless the body is a well-formed multipart form.
      if (auto type = request.header("Content-Type"))
        if (auto parts = parse_form(*type, request.body)) request.parts = std::move(*parts);

      Reply reply = co_await answer(request);
      // The delay is served on an io timer; its error code is ignored, so a cancelled wait just
      // proceeds.
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(io, reply.delay);
        std::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      auto connection_header = request.header("Connection");
      bool keep_alive = !(connection_header && same_text(*connection_header, "close"));
      // before_head closes without sending a byte; in_body sends the head, whose Content-Length
      // names the full body, then only its first half.
      if (reply.cut == Reply::Cut::before_head) {
        close(connection);
        co_return;
      }
      if (reply.cut == Reply::Cut::in_body) {
        co_await send(connection, answer_head(reply, keep_alive) + reply.body.substr(0, reply.body.size() / 2));
        close(connection);
        co_return;
      }
      if (!co_await send(connection, answer_head(reply, keep_alive))) co_return;
      if (!co_await send_body(connection, reply, body_bytes)) co_return;
      if (!keep_alive || reply.close_delimited) {
        close(connection);
        co_return;
      }
    }
  }

  // The timer, set to the maximum time point, only serves as something to wait on. The first call
  // of respond wins, and later ones are ignored. An answer from another thread posts a cancel to
  // this io thread, which can only run once the coroutine is suspended in async_wait, so a reply
  // set just after the check still wakes it.
  asio::awaitable<Reply> answer(const Request& request) {
    auto pending = std::make_shared<Pending>();
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    pending->waiting = &timer;
    Respond respond = [pending, gate = gate](Reply reply) {
      {
        std::lock_guard lock(pending->mutex);
        if (pending->reply) return;
        pending->reply = std::move(reply);
      }
      std::lock_guard lock(gate->mutex);
      if (gate->io)
        asio::post(*gate->io, [pending] {
          if (pending->waiting) pending->waiting->cancel();
        });
    };
    try {
      handle(request, respond);
    } catch (const std::exception& ex) {
      respond(Reply::raw(500, ex.what()));
    }
    for (;;) {
      {
        std::lock_guard lock(pending->mutex);
        if (pending->reply) break;
      }
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Cleared before the timer goes out of scope, so a cancel posted late finds no timer.
    pending->waiting = nullptr;
    Reply reply;
    {
      std::lock_guard lock(pending->mutex);
      reply = std::move(*pending->reply);
    }
    co_return reply;
  }
};

// The first header with a matching name wins, compared without regard to case.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_text(h.name, name)) return h.value;
  return std::nullopt;
}

// Counts repeated headers of one name, which header() alone would hide.
std::size_t Request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const Header& h) { return same_text(h.name, name); }));
}

// The "Bearer " prefix is matched case-sensitively, and the token is the rest after its 7
// characters.
std::optional<std::string> Request::bearer() const {
  auto value = header("Authorization");
  if (!value || !value->starts_with("Bearer ")) return std::nullopt;
  return value->substr(7);
}

const FormPart* Request::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

Reply Reply::json(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(text);
  reply.headers.push_back({"Content-Type", "application/json"});
  return reply;
}

// A missing text gives the body {"error":null}.
Reply Reply::error(int status, std::optional<std::string> text) {
  nlohmann::json body = {{"error", text ? nlohmann::json(*text) : nlohmann::json(nullptr)}};
  return json(status, body.dump());
}

Reply Reply::raw(int status, std::string bytes, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(bytes);
  reply.headers.push_back({"Content-Type", std::move(content_type)});
  return reply;
}

Reply Reply::empty(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

// A reply that closes the connection before any byte of a head is sent.
Reply Reply::drop() {
  Reply reply;
  reply.cut = Cut::before_head;
  return reply;
}

Reply Reply::cut_in_body(int status, std::string text) {
  Reply reply = json(status, std::move(text));
  reply.cut = Cut::in_body;
  return reply;
}

// Rvalue-qualified, so it chains on a fresh reply such as Reply::json(...).after(...).
Reply Reply::after(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

// A plain handler is wrapped to answer at once through respond.
HttpServer::HttpServer(std::uint16_t port, Handler handle)
    : HttpServer(port, [handle = std::move(handle)](const Request& request, const Respond& respond) {
        respond(handle(request));
      }) {}

HttpServer::HttpServer(std::uint16_t port, DeferredHandler handle) : inner_(std::make_unique<Inner>()) {
  inner_->handle = std::move(handle);
  // The gate gets its io_context before the thread starts, so answers can be posted from the first
  // request on.
  inner_->gate->io = &inner_->io;
  // Binds to loopback only; port 0 asks the system for a free port, which is read back from the
  // acceptor below.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  inner_->acceptor.open(endpoint.protocol());
  inner_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  inner_->acceptor.bind(endpoint);
  inner_->acceptor.listen();
  inner_->port = inner_->acceptor.local_endpoint().port();
  asio::co_spawn(inner_->io, inner_->accept_loop(), asio::detached);
  inner_->thread = std::thread([inner = inner_.get()] { inner->io.run(); });
}

// The gate is cleared first, so answers from other threads stop posting to an io_context about to
// go away. The acceptor is then closed and io stopped on the server's own thread, which is joined.
// Suspended connections are destroyed later with io.
HttpServer::~HttpServer() {
  {
    std::lock_guard lock(inner_->gate->mutex);
    inner_->gate->io = nullptr;
  }
  asio::post(inner_->io, [inner = inner_.get()] {
    std::error_code ec;
    inner->acceptor.close(ec);
    inner->io.stop();
  });
  inner_->thread.join();
}

std::uint16_t HttpServer::port() const { return inner_->port; }

std::size_t HttpServer::connections() const { return inner_->accepted.load(); }

std::uint64_t HttpServer::body_bytes_sent() const { return inner_->body_bytes.load(); }

// Takes effect for bodies read after the call; bodies already being read keep their copy.
void HttpServer::set_read_pace(ReadPace pace) {
  std::lock_guard lock(inner_->pace_mutex);
  inner_->read_pace = pace;
}

bool match_path(std::string_view pattern, std::string_view path, std::vector<std::string>* captures) {
  std::vector<std::string> found;
  while (!pattern.empty() || !path.empty()) {
    if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    std::string_view want = pattern.substr(0, pattern.find('/'));
    std::string_view have = path.substr(0, path.find('/'));
    if (want == "*") {
      if (have.empty()) return false;
      found.emplace_back(have);
    } else if (want != have) {
      return false;
    }
    pattern.remove_prefix(want.size());
    path.remove_prefix(have.size());
  }
  if (captures) *captures = std::move(found);
  return true;
}

std::optional<std::vector<FormPart>> parse_form(std::string_view content_type, std::string_view body) {
  // 19 is the length of "multipart/form-data"; the boundary runs from "boundary=" to the next ';',
  // with surrounding quotes removed.
  if (!same_text(content_type.substr(0, 19), "multipart/form-data")) return std::nullopt;
  auto at = content_type.find("boundary=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view boundary = content_type.substr(at + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  std::string delimiter = fmt::format("--{}", boundary);
  std::string separator = fmt::format("\r\n--{}", boundary);
  // Each part is CRLF, headers, blank line and data up to CRLF--boundary; a "--" after a boundary
  // ends the form, and any other layout makes the whole form unreadable.
  if (!body.starts_with(delimiter)) return std::nullopt;
  std::vector<FormPart> parts;
  std::size_t position = delimiter.size();
  for (;;) {
    if (body.substr(position, 2) == "--") return parts;
    if (body.substr(position, 2) != "\r\n") return std::nullopt;
    position += 2;
    auto head_end = body.find("\r\n\r\n", position);
    if (head_end == std::string_view::npos) return std::nullopt;
    FormPart part;
    // The head keeps its last CRLF, so every line in the loop below is CRLF-terminated.
    part.head = std::string(body.substr(position, head_end + 2 - position));
    auto next = body.find(separator, head_end + 4);
    if (next == std::string_view::npos) return std::nullopt;
    part.data = std::string(body.substr(head_end + 4, next - head_end - 4));
    std::string_view lines = part.head;
    while (!lines.empty()) {
      auto end = lines.find("\r\n");
      std::string_view line = lines.substr(0, end);
      lines.remove_prefix(end + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = line.substr(0, colon);
      std::string_view value = trim(line.substr(colon + 1));
      if (same_text(name, "Content-Disposition")) read_disposition(value, part);
      if (same_text(name, "Content-Type")) part.content_type = std::string(value);
    }
    parts.push_back(std::move(part));
    // Lands right after the boundary, where "--" or CRLF decides what comes next.
    position = next + separator.size();
  }
}

}  // namespace brelvano::testing
