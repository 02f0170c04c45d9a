#include "shell/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/context.hpp"
#include "platform/known_folders.hpp"

namespace brelvano {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t MAX_MESSAGE = 1 << 20;
// Launches read at the same time; more wait in the socket's backlog.
constexpr std::size_t MAX_PEERS = 16;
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

bool send_all(int fd, std::string_view bytes) {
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
  bool sent = send_all(*fd, encode_hand_over(launch)) && ::shutdown(*fd, SHUT_WR) == 0;
  char answer = 0;
  bool taken = sent && ::recv(*fd, &answer, 1, 0) == 1 && answer == TAKEN;
  ::close(*fd);
  if (!taken) return std::unexpected(std::string("the running instance did not take the launch"));
  return {};
}

// One launch being read.
struct Peer {
  int fd;
  Steady::time_point deadline;
  std::string bytes;
};

// Reads what the peer has sent so far: true once it has sent all (it shut its side).
// A peer that fails or sends too much is marked with fd -1 after closing.
bool read_available(Peer& peer) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      peer.bytes.append(buffer, static_cast<std::size_t>(got));
      if (peer.bytes.size() <= MAX_MESSAGE) continue;
    } else if (got == 0) {
      return true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return false;
    }
    ::close(std::exchange(peer.fd, -1));
    return false;
  }
}

// Takes the waiting connections of this user's processes.
void accept_waiting(int listen_fd, std::vector<Peer>& peers, std::chrono::milliseconds deadline) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    bool own = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
    if (!own || peers.size() >= MAX_PEERS) {
      ::close(fd);
      continue;
    }
    peers.push_back(Peer{fd, Steady::now() + deadline, {}});
  }
}

int poll_timeout(const std::vector<Peer>& peers) {
  if (peers.empty()) return -1;
  auto first = std::min_element(peers.begin(), peers.end(),
                                [](const Peer& a, const Peer& b) { return a.deadline < b.deadline; })->deadline;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void serve_hand_overs(int listen_fd, int stop_fd, const std::function<void(HandOver)>& deliver,
                      std::chrono::milliseconds deadline) {
  std::vector<Peer> peers;
  for (;;) {
    std::vector<pollfd> watched{{stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
    for (const auto& peer : peers) watched.push_back({peer.fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), poll_timeout(peers)) < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) break;
    auto now = Steady::now();
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      bool complete = watched[i + 2].revents != 0 && read_available(peer);
      if (peer.fd < 0) continue;
      if (complete) {
        auto launch = decode_hand_over(peer.bytes);
        if (launch) (void)::send(peer.fd, &TAKEN, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(std::exchange(peer.fd, -1));
        if (launch) deliver(std::move(*launch));
      } else if (now >= peer.deadline) {
        ::close(std::exchange(peer.fd, -1));
      }
    }
    std::erase_if(peers, [](const Peer& peer) { return peer.fd < 0; });
    if (watched[1].revents != 0) accept_waiting(listen_fd, peers, deadline);
  }
  for (const auto& peer : peers) ::close(peer.fd);
}

bool is_private_socket_folder(const std::filesystem::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

struct InstanceListener::Server {
  int stop_fd = -1;
  std::thread thread;

  ~Server() {
    std::uint64_t one = 1;
    (void)!::write(stop_fd, &one, sizeof one);
    if (thread.joinable()) thread.join();
    ::close(stop_fd);
  }
};

InstanceListener::InstanceListener(int lock_fd, int socket_fd) : lock_fd_(lock_fd), socket_fd_(socket_fd) {}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      socket_fd_(std::exchange(other.socket_fd_, -1)),
      server_(std::move(other.server_)) {}

InstanceListener::~InstanceListener() {
  server_.reset();
  if (socket_fd_ >= 0) ::close(socket_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceListener::serve(std::function<void(HandOver)> deliver, std::chrono::milliseconds deadline) {
  server_.reset();
  auto server = std::make_unique<Server>();
  server->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  server->thread = std::thread([listen_fd = socket_fd_, stop_fd = server->stop_fd, deliver = std::move(deliver),
                                deadline] { serve_hand_overs(listen_fd, stop_fd, deliver, deadline); });
  server_ = std::move(server);
}

std::expected<std::filesystem::path, std::string> instance_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return runtime;
  // Not a shared folder such as /tmp, where another user could make the folder first.
  std::filesystem::path folder = cache_home() / std::string(IDENTIFIER);
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(
        fmt::format("the folder of the one-instance lock, {}, cannot be made: {}", folder.string(), std::strerror(errno)));
  if (!is_private_socket_folder(folder))
    return std::unexpected(fmt::format(
        "the folder of the one-instance lock, {}, is not a folder of this user that only this user may enter",
        folder.string()));
  return folder;
}

std::expected<std::variant<InstanceListener, HandedOver>, std::string> claim_instance(
    const std::filesystem::path& folder, const HandOver& launch, std::chrono::milliseconds wait) {
  auto address = socket_address(socket_path(folder));
  if (!address) return std::unexpected(fmt::format("the socket path {} is too long", socket_path(folder).string()));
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
