/*
 * Reads a file's type, size, owner and times with statx, either from a path without following a
 * final symbolic link or from an open descriptor, and converts the kernel's timestamps to
 * nanoseconds and milliseconds since the epoch.
 */
#include "platform/file_info.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// Bits outside S_IFMT are masked off first; a type not listed here gives unknown.
fs::file_type type_of(std::uint16_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return fs::file_type::regular;
    case S_IFDIR: return fs::file_type::directory;
    case S_IFLNK: return fs::file_type::symlink;
    case S_IFIFO: return fs::file_type::fifo;
    case S_IFSOCK: return fs::file_type::socket;
    case S_IFBLK: return fs::file_type::block;
    case S_IFCHR: return fs::file_type::character;
    default: return fs::file_type::unknown;
  }
}

std::int64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::expected<FileInfo, std::string> query(int dir, const char* path, int flags) {
  struct statx sx {};
  if (::statx(dir, path, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_UID, &sx) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  FileInfo info;
  info.type = type_of(sx.stx_mode);
  info.size = sx.stx_size;
  info.owner = sx.stx_uid;
  info.modified_ns = nanoseconds(sx.stx_mtime);
  // The birth time is used only when the kernel reports it filled in; otherwise created_ns equals
  // modified_ns.
  info.created_ns = (sx.stx_mask & STATX_BTIME) ? nanoseconds(sx.stx_btime) : info.modified_ns;
  return info;
}

}  // namespace

std::expected<FileInfo, std::string> file_info(const fs::path& path) {
  return query(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

// An empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
std::expected<FileInfo, std::string> file_info(int fd) { return query(fd, "", AT_EMPTY_PATH); }

// Whole milliseconds, truncated: 1'999'999 ns gives 1.
std::int64_t file_time_ms(std::int64_t ns) { return ns < 0 ? 0 : ns / 1'000'000; }

std::int64_t file_stamp_now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace brelvano
