/*
 * Appends one timestamped line per call to the probe's output file, opening and closing it each
 * time, and formats the local time to the millisecond.
 */
#include "window_auftrag/probe_line.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace brelvano {
namespace {

std::string local_time_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part of now past the whole second in seconds, which becomes the millisecond field.
  auto since_second = now - std::chrono::system_clock::from_time_t(seconds);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return probe_time_text(local, std::chrono::duration_cast<std::chrono::milliseconds>(since_second));
}

}  // namespace

std::expected<void, std::string> probe_line(const std::filesystem::path& out, std::string_view text) {
  std::string line = fmt::format("{} {}\n", local_time_now(), text);
  // O_APPEND puts each write at the end; mode 0600 applies only when the file is newly made.
  int fd = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::expected<void, std::string> written_whole;
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    // A write interrupted by a signal is retried.
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin.
    if (written <= 0) {
      written_whole = std::unexpected(std::string(written < 0 ? std::strerror(errno) : "nothing was written"));
      break;
    }
    // A partial write moves on: of a 40-byte line with 25 bytes written, the next write gets the
    // last 15.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
  return written_whole;
}

std::string probe_time_text(const std::tm& local, std::chrono::milliseconds millisecond) {
  // Zero-padded fields: 9 h, 5 min, 3 s and 42 ms give "09:05:03.042".
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millisecond.count());
}

}  // namespace brelvano
