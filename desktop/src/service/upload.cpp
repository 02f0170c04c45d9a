/*
 * Sends one document to POST /documents as a multipart form. upload_document reads the whole file
 * on the blocking pool and picks a fresh boundary. multipart_form then lays the form out in three
 * pieces, so the file's bytes are moved in rather than joined into one string. The request is
 * marked as a file transfer and passed to send_and_read_document. form_file_name escapes the file
 * name so it stays inside the quoted header value.
 */
#include "service/upload.hpp"

#include <random>

#include <fmt/format.h>

#include "app/core.hpp"
#include "support/files.hpp"

namespace brelvano {
namespace {

// Writes one field as "--boundary", a Content-Disposition line naming the field, an empty line,
// the value and a closing CRLF.
void add_text_part(std::string& out, std::string_view boundary, std::string_view name, std::string_view text) {
  out += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary, name);
  out += text;
  out += "\r\n";
}

}  // namespace

Task<ApiResult<DocumentResponse>> upload_document(std::shared_ptr<Core> core, std::optional<std::string> token,
                                                  UploadRequest upload) {
  // The path is copied into the closure, because the read runs on a pool thread.
  auto read = [path = upload.path] { return read_file_bytes(path); };
  auto bytes = co_await run_blocking(core->runtime->blocking_pool(), std::move(read));
  // A read failure becomes a rejected error with status 0 and the German reason; nothing is sent.
  if (!bytes)
    co_return std::unexpected(ApiError{ApiErrorKind::rejected, 0,
                                       fmt::format("Die Datei konnte nicht gelesen werden ({}).", bytes.error())});
  std::string boundary = new_boundary();
  auto request = build_request(core->api, "POST", "/documents", token);
  add_header(request, "Content-Type", fmt::format("multipart/form-data; boundary={}", boundary));
  // The body is the three-piece vector: head, file bytes, tail.
  request.body = multipart_form(boundary, std::move(*bytes), upload);
  // A large document on a slow uplink takes longer than any whole-request limit.
  request.file_transfer = true;
  co_return co_await send_and_read_document(std::move(core), std::move(request));
}

std::string new_boundary() {
  // Each thread seeds its own engine once from random_device, so calls from different threads
  // share no generator and need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Each number is zero-padded to 16 hex digits. The boundary is therefore always 67 characters: 4
  // times 16 digits plus 3 dashes.
  return fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", random(), random(), random(), random());
}

std::vector<std::string> multipart_form(std::string_view boundary, std::string file_bytes, const UploadRequest& upload) {
  // The file part is always declared as application/pdf. Its file name goes through form_file_name
  // before it is put between the quotes.
  std::string head = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\nContent-Type: application/pdf\r\n\r\n",
      boundary, form_file_name(upload.file_name));
  // The tail begins with the CRLF that ends the file's content, before the next boundary line.
  std::string tail = "\r\n";
  add_text_part(tail, boundary, "sha256", upload.sha256);
  add_text_part(tail, boundary, "fileName", upload.file_name);
  add_text_part(tail, boundary, "source", upload.source);
  add_text_part(tail, boundary, "detectedAt", upload.detected_at);
  // The optional fields get a part only when they hold a value.
  if (upload.window_auftrag) add_text_part(tail, boundary, "windowAuftrag", *upload.window_auftrag);
  if (upload.booking) add_text_part(tail, boundary, "booking", *upload.booking);
  // The closing delimiter is the boundary with "--" after it.
  tail += fmt::format("--{}--\r\n", boundary);
  std::vector<std::string> pieces;
  pieces.reserve(3);
  pieces.push_back(std::move(head));
  pieces.push_back(std::move(file_bytes));
  pieces.push_back(std::move(tail));
  return pieces;
}

// Each character is copied unchanged except four. For example, a"b\c becomes a\"b\\c, and a line
// feed becomes %0A.
std::string form_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace brelvano
