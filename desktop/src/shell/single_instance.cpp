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
#include "support/descriptor.hpp"

namespace brelvano {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t MAX_MESSAGE = 1 << 20;
// Launches read at the same time; a new one beyond them pushes out the oldest.
constexpr std::size_t MAX_PEERS = 16;
constexpr char TAKEN = '\x06';
constexpr std::string_view NOT_TAKEN = "the running instance did not take the launch";
constexpr std::chrono::milliseconds RETRY_PAUSE{50};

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

std::expected<Descriptor, std::string> connect_once(const sockaddr_un& address) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno_text("socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(errno_text("connect"));
  return fd;
}

// Connects to the running instance; it may still be setting its socket up.
std::expected<Descriptor, std::string> connect_instance(const sockaddr_un& address, std::chrono::milliseconds wait) {
  auto deadline = Steady::now() + wait;
  while (true) {
    auto fd = connect_once(address);
    if (fd || Steady::now() >= deadline) return fd;
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

// Sends the launch over a connection and waits for the instance to say it took it.
std::expected<void, std::string> hand_over(const Descriptor& fd, const HandOver& launch,
                                           std::chrono::milliseconds wait) {
  set_timeout(fd.get(), wait);
  bool sent = send_all(fd.get(), encode_hand_over(launch)) && ::shutdown(fd.get(), SHUT_WR) == 0;
  char answer = 0;
  bool taken = sent && ::recv(fd.get(), &answer, 1, 0) == 1 && answer == TAKEN;
  if (!taken) return std::unexpected(std::string(NOT_TAKEN));
  return {};
}

// The socket the holder of a data folder's lock wrote into it: one absolute path and
// a line end (a path without its line end is still being written).
std::optional<sockaddr_un> named_socket(int lock_fd) {
  char text[sizeof(sockaddr_un::sun_path) + 1];
  ssize_t got = ::pread(lock_fd, text, sizeof text, 0);
  if (got < 2 || text[got - 1] != '\n' || text[0] != '/') return std::nullopt;
  return socket_address(std::string(text, static_cast<std::size_t>(got - 1)));
}

// Takes the data folder's lock. While another program holds it, the launch goes to
// that program's socket as soon as the lock file names one that answers; a holder
// that cannot be reached is waited for, since it may be starting or ending.
std::expected<std::variant<Descriptor, HandedOver>, std::string> lock_data_folder(const std::filesystem::path& data,
                                                                                 const HandOver& launch,
                                                                                 std::chrono::milliseconds wait) {
  std::error_code ec;
  std::filesystem::create_directories(data.parent_path(), ec);
  if (::mkdir(data.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", data.string(), std::strerror(errno)));
  Descriptor fd(::open((data / DATA_LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(errno_text("open lock"));
  auto deadline = Steady::now() + wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      (void)!::ftruncate(fd.get(), 0);  // it named the socket of a program that has ended
      return fd;
    }
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock"));
    if (auto address = named_socket(fd.get())) {
      if (auto connected = connect_once(*address)) {
        if (auto handed = hand_over(*connected, launch, wait); !handed) return std::unexpected(handed.error());
        return HandedOver{};
      }
    }
    if (Steady::now() >= deadline) return std::unexpected(std::string(NOT_TAKEN));
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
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
    if (!own) {
      ::close(fd);
      continue;
    }
    if (peers.size() >= MAX_PEERS) {
      // A real launch sends its whole message at once, so the peer that has been
      // sending longest is the least likely to be one: it makes room, its time not
      // yet up, so that peers that never finish cannot shut a real launch out.
      ::close(peers.front().fd);
      peers.erase(peers.begin());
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

InstanceListener::InstanceListener(int lock_fd, int data_lock_fd, int socket_fd)
    : lock_fd_(lock_fd), data_lock_fd_(data_lock_fd), socket_fd_(socket_fd) {}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      data_lock_fd_(std::exchange(other.data_lock_fd_, -1)),
      socket_fd_(std::exchange(other.socket_fd_, -1)),
      server_(std::move(other.server_)) {}

InstanceListener::~InstanceListener() {
  server_.reset();
  for (int fd : {socket_fd_, lock_fd_, data_lock_fd_})
    if (fd >= 0) ::close(fd);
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
    const std::filesystem::path& folder, const std::filesystem::path& data_folder, const HandOver& launch,
    std::chrono::milliseconds wait) {
  std::filesystem::path path = socket_path(folder);
  auto address = socket_address(path);
  if (!address) return std::unexpected(fmt::format("the socket path {} is too long", path.string()));
  // The data folder first: the state files must never have two writers, whichever
  // runtime folder each program was given. Neither lock is waited for while the other
  // is held, so two launches never wait on each other.
  auto data_lock = lock_data_folder(data_folder, launch, wait);
  if (!data_lock) return std::unexpected(std::move(data_lock.error()));
  if (std::holds_alternative<HandedOver>(*data_lock)) return HandedOver{};
  Descriptor data_lock_fd = std::move(std::get<Descriptor>(*data_lock));

  std::filesystem::path lock_path = folder / (std::string(IDENTIFIER) + ".lock");
  Descriptor lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock_fd.get() < 0) return std::unexpected(errno_text("open lock"));
  if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock"));
    // The instance of this session, on another data folder.
    auto connected = connect_instance(*address, wait);
    if (!connected) return std::unexpected(std::move(connected.error()));
    if (auto handed = hand_over(*connected, launch, wait); !handed) return std::unexpected(handed.error());
    return HandedOver{};
  }
  ::unlink(address->sun_path);  // left behind by an instance that ended
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(errno_text("socket"));
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(old_mask);
  if (bound != 0 || ::chmod(address->sun_path, 0600) != 0 || ::listen(fd.get(), 8) != 0)
    return std::unexpected(errno_text("bind"));
  // Launches with another runtime folder find the socket through the data folder; a
  // name that could not be written (a full disk) only leaves them without the way in.
  std::string named = path.string() + '\n';
  (void)!::pwrite(data_lock_fd.get(), named.data(), named.size(), 0);
  return InstanceListener(lock_fd.release(), data_lock_fd.release(), fd.release());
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
