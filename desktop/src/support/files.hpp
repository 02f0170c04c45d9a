// Reading a whole file into memory, with the system's text for a failure.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace brelvano {

// The file's bytes; at most `limit` + 1 bytes are read, so a caller can tell a file
// that grew past its limit from one that fits.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path,
                                                        std::size_t limit = std::numeric_limits<std::size_t>::max() - 1);

// The same from an open file, read from its current position; the file stays open.
std::expected<std::string, std::string> read_fd_bytes(int fd, std::size_t limit);

// Creates a new file of our own (never through a link, never over an existing one)
// with these bytes and flushes it to disk; on a failure nothing is left behind.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brelvano
