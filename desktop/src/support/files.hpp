// Reading a whole file into memory or mapping it, with the system's text for a failure.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace brelvano {

// A file mapped read-only for as long as the object lives: its bytes can be checked
// and copied without ever being held on the heap (a program file of many MiB).
class MappedFile {
 public:
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {static_cast<const char*>(address_), size_}; }

  // None when the file is missing; an error text when it cannot be opened or mapped.
  // A link is never followed.
  static std::expected<std::optional<MappedFile>, std::string> open(const std::filesystem::path& path);

 private:
  MappedFile(void* address, std::size_t size) : address_(address), size_(size) {}
  void* address_;
  std::size_t size_;
};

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
