#include "shell/single_instance.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/context.hpp"

namespace brelvano {
namespace {

constexpr std::size_t MAX_MESSAGE = 1 << 20;
constexpr char TAKEN = '\x06';

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

std::filesystem::path socket_path(const std::filesystem::path& folder) {
  return folder / (std::string(IDENTIFIER) + ".sock");
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

void set_timeout(int fd, std::chrono::milliseconds wait) {
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Connects to the running instance; it may still be setting its socket up.
std::expected<int, std::string> connect_instance(const sockaddr_un& address, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    std::string error = errno_text("connect");
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::expected<void, std::string> hand_over(const sockaddr_un& address, const HandOver& launch,
                                           std::chrono::milliseconds wait) {
  auto fd = connect_instance(address, wait);
  if (!fd) return std::unexpected(fd.error());
  set_timeout(*fd, wait);
  bool sent = write_all(*fd, encode_hand_over(launch)) && ::shutdown(*fd, SHUT_WR) == 0;
  char answer = 0;
  bool taken = sent && ::recv(*fd, &answer, 1, 0) == 1 && answer == TAKEN;
  ::close(*fd);
  if (!taken) return std::unexpected(std::string("the running instance did not take the launch"));
  return {};
}

}  // namespace

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)), socket_fd_(std::exchange(other.socket_fd_, -1)) {}

InstanceListener::~InstanceListener() {
  if (socket_fd_ >= 0) ::close(socket_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<HandOver> InstanceListener::accept_one() {
  int fd = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  set_timeout(fd, std::chrono::seconds(2));
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= MAX_MESSAGE) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  auto launch = bytes.size() <= MAX_MESSAGE ? decode_hand_over(bytes) : std::nullopt;
  if (launch) write_all(fd, std::string_view(&TAKEN, 1));
  ::close(fd);
  return launch;
}

std::expected<std::filesystem::path, std::string> instance_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return runtime;
  std::filesystem::path folder = fmt::format("/tmp/{}-{}", IDENTIFIER, ::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("mkdir"));
  // Only a folder of our own that nobody else may write to.
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text("lstat"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected(fmt::format("{} is not a private folder", folder.string()));
  return folder;
}

std::expected<std::variant<InstanceListener, HandedOver>, std::string> claim_instance(
    const std::filesystem::path& folder, const HandOver& launch, std::chrono::milliseconds wait) {
  auto address = socket_address(socket_path(folder));
  if (!address) return std::unexpected(std::string("socket path too long"));
  std::filesystem::path lock_path = folder / (std::string(IDENTIFIER) + ".lock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("open lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock"));
    auto handed = hand_over(*address, launch, wait);
    if (!handed) return std::unexpected(handed.error());
    return HandedOver{};
  }
  ::unlink(address->sun_path);  // left behind by an instance that ended
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::close(lock_fd);
    return std::unexpected(errno_text("socket"));
  }
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(old_mask);
  if (bound != 0 || ::chmod(address->sun_path, 0600) != 0 || ::listen(fd, 8) != 0) {
    std::string error = errno_text("bind");
    ::close(fd);
    ::close(lock_fd);
    return std::unexpected(error);
  }
  return InstanceListener(lock_fd, fd);
}

std::string encode_hand_over(const HandOver& launch) {
  std::string bytes = launch.cwd.string();
  bytes.push_back('\0');
  for (const auto& arg : launch.args) {
    bytes += arg;
    bytes.push_back('\0');
  }
  return bytes;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  HandOver launch;
  bool first = true;
  while (!bytes.empty()) {
    auto end = bytes.find('\0');
    std::string piece(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (first) {
      if (piece.empty() || piece.front() != '/') return std::nullopt;
      launch.cwd = piece;
      first = false;
    } else {
      launch.args.push_back(std::move(piece));
    }
  }
  return launch;
}

}  // namespace brelvano
