// The document upload: one PDF with its describing fields as a multipart form to
// POST /documents. The only place where document bytes leave the computer.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/api.hpp"

namespace brelvano {

struct UploadRequest {
  std::filesystem::path path;  // read whole at the moment of the upload
  std::string sha256;
  std::string file_name;
  std::string source;       // the folder's origin word, or "manual"
  std::string detected_at;  // RFC 3339
  std::optional<std::string> window_auftrag;
  std::optional<std::string> booking;  // the open booking of the manual trip
};

// Reads the file on the blocking pool and posts it. A file that cannot be read is
// Rejected with status 0 and nothing is sent.
Task<ApiResult<DocumentResponse>> upload_document(std::shared_ptr<Core> core, std::optional<std::string> token,
                                                  UploadRequest upload);

// Four random 64-bit numbers in hex, joined by "-"; a new one for every upload.
std::string new_boundary();

// The form's bytes in three pieces: everything before the file's content, the
// content itself (moved in, not copied) and everything after it.
std::vector<std::string> multipart_form(std::string_view boundary, std::string file_bytes, const UploadRequest& upload);

// The file name as written in the file part's header: backslash and double quote
// escaped with a backslash, carriage return and line feed as %0D and %0A so that a
// name can never break the header lines.
std::string form_file_name(std::string_view name);

}  // namespace brelvano
