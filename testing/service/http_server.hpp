// A small HTTP/1.1 server on 127.0.0.1 for the loopback stand-in of the web service
// and the contract harness.
// It is written on Asio rather than a ready-made server so that tests control every
// byte: the raw request head and body are kept, answers can be any status and any
// bytes, delayed before the head, cut in the middle of the body, dropped, sent slowly,
// stopped half way or made endless, request bodies can be read slowly or not read
// on, and the TCP connections and the answer bytes sent are counted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano::testing {

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // between its quotes, backslash escapes undone
  std::optional<std::string> content_type;
  std::string head;  // the part's header lines as sent, each ended by CRLF
  std::string data;
};

// One request as it arrived.
struct Request {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // without the query
  std::vector<Header> headers;  // in the order sent, names as sent
  std::string head;    // the raw bytes of the request line and headers
  std::string body;    // the raw body (chunked bodies decoded)
  std::vector<FormPart> parts;  // filled for multipart/form-data bodies
  std::vector<std::string> captures;  // the path segments a "*" of the matched pattern stood for
  std::size_t connection = 0;  // the TCP connection that carried it, counted from 1
  std::chrono::steady_clock::time_point received;  // when the whole request was read

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The token of "Authorization: Bearer …".
  std::optional<std::string> bearer() const;
  const FormPart* part(std::string_view name) const;
};

// An answer, or a way of not answering.
struct Reply {
  enum class Cut : std::uint8_t {
    none,
    before_head,  // the connection is closed without any answer
    in_body,      // the head announces the whole body, half of it is sent, then the connection closes
  };

  int status = 200;
  std::string body;
  std::vector<Header> headers;  // besides Content-Length, which is written unless close_delimited
  std::chrono::milliseconds delay{0};  // waited before the head is written
  Cut cut = Cut::none;
  // This many blanks follow `body`, made while they are sent (an answer of GiBs).
  std::uint64_t filler = 0;
  // No Content-Length: the body ends when the connection closes.
  bool close_delimited = false;
  // The body goes out at this many bytes per second (0: as fast as it can)...
  std::uint64_t pace = 0;
  // ...and after this many bytes nothing more, while the connection stays open.
  std::optional<std::uint64_t> stall_after;

  // application/json with the given text as it stands.
  static Reply json(int status, std::string text);
  // {"error": text} (null when none).
  static Reply error(int status, std::optional<std::string> text);
  static Reply raw(int status, std::string bytes, std::string content_type = "text/plain");
  static Reply empty(int status);
  static Reply drop();
  static Reply cut_in_body(int status, std::string text);
  Reply after(std::chrono::milliseconds wait) &&;
};

// How request bodies are read: at most `pace` bytes per second (0: as they come),
// and not at all beyond `stop_after` bytes (the connection stays open).
struct ReadPace {
  std::uint64_t pace = 0;
  std::optional<std::uint64_t> stop_after;
};

using Handler = std::function<Reply(const Request&)>;
// Answers a request later, from any thread, once. Called after the server has gone,
// it does nothing.
using Respond = std::function<void(Reply)>;
// A handler that answers when it can (a long poll, a call another thread answers).
using DeferredHandler = std::function<void(const Request&, Respond)>;

class HttpServer {
 public:
  // Listens on 127.0.0.1 (port 0: a free port) and serves on a thread of its own.
  // `handle` runs on that thread for every complete request.
  HttpServer(std::uint16_t port, Handler handle);
  // The same, with answers that may come later; the connection waits for its answer
  // while the others go on.
  HttpServer(std::uint16_t port, DeferredHandler handle);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // TCP connections accepted so far.
  std::size_t connections() const;
  // Bytes of answer bodies written so far.
  std::uint64_t body_bytes_sent() const;
  // Applies to requests whose body starts after the change.
  void set_read_pace(ReadPace pace);

 private:
  struct Inner;
  std::unique_ptr<Inner> inner_;
};

// "/a/*/c" matches "/a/b/c" (a "*" stands for one non-empty segment); the segments
// are added to `captures`.
bool match_path(std::string_view pattern, std::string_view path, std::vector<std::string>* captures = nullptr);

// The parts of a multipart/form-data body; none when it is not one or is malformed.
std::optional<std::vector<FormPart>> parse_form(std::string_view content_type, std::string_view body);

}  // namespace brelvano::testing
