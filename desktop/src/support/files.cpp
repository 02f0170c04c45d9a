/*
 * Holds the file helpers for the rest of the program. `MappedFile` owns a read-only private
 * mapping of a regular file and unmaps it when destroyed. `read_file_bytes` opens a path and hands
 * the descriptor to `read_fd_bytes`, which reads up to one byte past a limit. `write_new_file`
 * creates a file that must not already exist, writes it fully and syncs it, and removes it on any
 * failure.
 */
#include "support/files.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvano {

// The source's size becomes 0, so its destructor skips munmap.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  // Size 0 means nothing is mapped: either an empty file or a moved-from object.
  if (size_ > 0) ::munmap(address_, size_);
}

std::expected<std::optional<MappedFile>, std::string> MappedFile::open(const std::filesystem::path& path) {
  // With O_NOFOLLOW a symbolic link fails to open and is reported as an error, not as a missing
  // file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A missing file is a success with no value; other open failures are errors.
    if (errno == ENOENT) return std::optional<MappedFile>();
    return std::unexpected(std::string(std::strerror(errno)));
  }
  struct stat info {};
  std::string error;
  if (::fstat(fd, &info) != 0) error = std::strerror(errno);
  else if (!S_ISREG(info.st_mode)) error = "not a regular file";
  if (!error.empty()) {
    ::close(fd);
    return std::unexpected(error);
  }
  auto size = static_cast<std::size_t>(info.st_size);
  // An empty file cannot be mapped and needs no mapping.
  void* address = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) error = std::strerror(errno);
  ::close(fd);
  // The mapping stays valid after its descriptor is closed, so the descriptor is closed on both
  // paths.
  if (address == MAP_FAILED) return std::unexpected(error);
  return std::optional<MappedFile>(MappedFile(address, size));
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto bytes = read_fd_bytes(fd, limit);
  ::close(fd);
  return bytes;
}

std::expected<std::string, std::string> read_fd_bytes(int fd, std::size_t limit) {
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limit) + 1);
  char block[65536];
  // Reads at most limit + 1 bytes so the caller can spot an oversize input. With limit 10 and a
  // 100-byte file, `want` is 11, the string reaches 11 and the loop stops, so size > limit signals
  // the overflow.
  while (bytes.size() <= limit) {
    std::size_t want = std::min(sizeof block, limit + 1 - bytes.size());
    ssize_t got = ::read(fd, block, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes an existing file, or a link left at the path, an error rather than overwriting
  // it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto fail = [&] {
    // errno is read before close and unlink can change it, and the partial file is then removed.
    std::string error = std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(error);
  };
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    at += static_cast<std::size_t>(put);
  }
  // Success is reported only once the data has been synced to storage.
  if (::fsync(fd) != 0) return fail();
  ::close(fd);
  return {};
}

}  // namespace brelvano
