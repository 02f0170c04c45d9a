#include "runtime/fork_server.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/log.hpp"

extern char** environ;

namespace brelvano {
namespace {

// Where a server started from the program file finds its socket.
constexpr int SERVER_SOCKET = 3;

// Two paths and a little: far more than a request ever needs, far less than a socket
// buffer.
constexpr std::size_t MAX_REQUEST = 64 * 1024;

// A request: the two limits (0 for none), then each argument ending with a NUL.
struct RequestHeader {
  std::uint64_t extra_address_space_bytes;
  std::uint64_t cpu_seconds;
};

struct Request {
  ChildLimits limits;
  std::vector<std::string> arguments;
};

// The answer: 0 and the child's pidfd alongside, or the error number of the failure.
struct ServerReply {
  std::int32_t error;
  std::int32_t pid;
};

std::string encode(const std::vector<std::string>& arguments, const ChildLimits& limits) {
  RequestHeader header{limits.extra_address_space_bytes.value_or(0), limits.cpu_seconds.value_or(0)};
  std::string message(reinterpret_cast<const char*>(&header), sizeof header);
  for (const auto& argument : arguments) {
    message += argument;
    message.push_back('\0');
  }
  return message;
}

std::optional<Request> decode(const char* bytes, std::size_t size) {
  if (size < sizeof(RequestHeader) || (size > sizeof(RequestHeader) && bytes[size - 1] != '\0')) return std::nullopt;
  RequestHeader header{};
  std::memcpy(&header, bytes, sizeof header);
  Request request;
  if (header.extra_address_space_bytes) request.limits.extra_address_space_bytes = header.extra_address_space_bytes;
  if (header.cpu_seconds) request.limits.cpu_seconds = header.cpu_seconds;
  for (std::size_t at = sizeof header; at < size;) {
    std::size_t length = std::strlen(bytes + at);
    request.arguments.emplace_back(bytes + at, length);
    at += length + 1;
  }
  return request;
}

// The size of this process's address space: what a forked child starts with.
std::uint64_t image_bytes() {
  char text[64] = {};
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  return std::strtoull(text, nullptr, 10) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void apply_limits(const ChildLimits& limits) {
  if (limits.extra_address_space_bytes) {
    rlim_t bytes = image_bytes() + *limits.extra_address_space_bytes;
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (limits.cpu_seconds) {
    rlimit limit{*limits.cpu_seconds, *limits.cpu_seconds};
    ::setrlimit(RLIMIT_CPU, &limit);
  }
}

// Ends the calling process when the program's thread that made it ends. False when
// the program had already ended before the signal was set.
bool die_with(pid_t program) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return ::getppid() == program;
}

[[noreturn]] void run_child(const Request& request, pid_t program, ForkServer::Job job) {
  if (!die_with(program)) ::_exit(127);
  ::close_range(3, ~0U, 0);  // the server's socket stays with the server
  apply_limits(request.limits);
  ::_exit(job(request.arguments));
}

// A child whose parent is the program (CLONE_PARENT), with its pidfd; -1 and errno
// when none could be made.
pid_t fork_child(const Request& request, pid_t program, ForkServer::Job job, int& pidfd) {
  clone_args args{};
  args.flags = CLONE_PIDFD | CLONE_PARENT;
  args.pidfd = reinterpret_cast<std::uint64_t>(&pidfd);
  long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) run_child(request, program, job);
  return static_cast<pid_t>(pid);
}

void send_reply(int socket, ServerReply reply, int pidfd) {
  iovec data{&reply, sizeof reply};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (pidfd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pidfd, sizeof pidfd);
  }
  while (::sendmsg(socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The server keeps nothing of the program: standard streams on /dev/null, no other
// descriptor but its socket, no blocked signals.
void detach_from_program(int socket) {
  int null = ::open("/dev/null", O_RDWR);
  for (int fd : {0, 1, 2})
    if (null >= 0 && null != fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  if (socket > 3) ::close_range(3, static_cast<unsigned>(socket) - 1, 0);
  ::close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
}

[[noreturn]] void serve(int socket, pid_t program, ForkServer::Job job) {
  if (!die_with(program)) ::_exit(0);
  detach_from_program(socket);
  std::vector<char> buffer(MAX_REQUEST);
  for (;;) {
    ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_TRUNC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ::_exit(0);  // the program closed its end
    auto request = static_cast<std::size_t>(got) <= buffer.size() ? decode(buffer.data(), static_cast<std::size_t>(got))
                                                                   : std::nullopt;
    if (!request) {
      send_reply(socket, {EINVAL, 0}, -1);
      continue;
    }
    int pidfd = -1;
    pid_t pid = fork_child(*request, program, job, pidfd);
    if (pid < 0) {
      send_reply(socket, {errno, 0}, -1);
      continue;
    }
    send_reply(socket, {0, pid}, pidfd);
    ::close(pidfd);
  }
}

// The server's answer to one request: the reply and the child's pidfd (-1 for none).
struct Answer {
  ServerReply reply{};
  int pidfd = -1;
};

std::string seconds_text(std::chrono::steady_clock::duration span) {
  return fmt::format("{:g} s", std::chrono::duration<double>(span).count());
}

// Sends the request and waits for the answer until the deadline. The error says why
// the server counts as gone.
std::expected<Answer, std::string> ask(int socket, const std::string& request,
                                       std::chrono::steady_clock::duration deadline) {
  // One request at a time, and a server that did not answer is never asked again: the
  // socket has room for this one.
  ssize_t sent = 0;
  while ((sent = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (sent < 0) return std::unexpected(std::string(std::strerror(errno)));

  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(fmt::format("no answer within {}", seconds_text(deadline)));
    pollfd entry{socket, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }

  Answer answer;
  iovec data{&answer.reply, sizeof answer.reply};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (cmsghdr* header = CMSG_FIRSTHDR(&message);
      header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
    std::memcpy(&answer.pidfd, CMSG_DATA(header), sizeof answer.pidfd);
  if (got != static_cast<ssize_t>(sizeof answer.reply)) {
    if (answer.pidfd >= 0) ::close(answer.pidfd);
    return std::unexpected(std::string(got < 0 ? std::strerror(errno) : "its socket closed"));
  }
  return answer;
}

}  // namespace

std::shared_ptr<ForkServer> ForkServer::start(Job job, ForkServerOptions options) {
  std::shared_ptr<ForkServer> none(new ForkServer(-1, -1, std::move(options)));
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return none;
  pid_t program = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return none;
  }
  if (pid == 0) {
    ::close(ends[0]);
    serve(ends[1], program, job);
  }
  ::close(ends[1]);
  none->socket_ = ends[0];
  none->pid_ = pid;
  return none;
}

void ForkServer::serve_if_started_as_server(const std::vector<std::string>& args, Job job) {
  if (args.size() < 2 || args[1] != SERVER_MODE) return;
  // Only the program starts this mode: its process id after the mode, the socket as
  // descriptor 3.
  pid_t program = 0;
  if (args.size() == 3) std::from_chars(args[2].data(), args[2].data() + args[2].size(), program);
  int type = 0;
  socklen_t size = sizeof type;
  if (program <= 1 || ::getsockopt(SERVER_SOCKET, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET)
    ::_exit(64);
  serve(SERVER_SOCKET, program, job);
}

ForkServer::~ForkServer() { retire(); }

pid_t ForkServer::pid() {
  std::lock_guard lock(exchange_);
  return pid_;
}

std::expected<ChildProcess, std::string> ForkServer::start_child(const std::vector<std::string>& arguments,
                                                                 const ChildLimits& limits) {
  std::string request = encode(arguments, limits);
  if (request.size() > MAX_REQUEST) return std::unexpected(std::string("arguments too long"));

  std::lock_guard lock(exchange_);
  for (int round = 0;; ++round) {
    if (pid_ < 0) {
      if (auto started = start_from_program_file(); !started) return std::unexpected(std::move(started.error()));
    }
    auto answer = ask(socket_, request, fresh_ ? options_.start_deadline : options_.answer_deadline);
    if (answer) {
      fresh_ = false;
      if (answer->reply.error == 0 && answer->pidfd >= 0) return ChildProcess(answer->pidfd, answer->reply.pid);
      if (answer->pidfd >= 0) ::close(answer->pidfd);
      return std::unexpected(std::string(std::strerror(answer->reply.error ? answer->reply.error : EPROTO)));
    }
    log::to("").warn("the fork server {} is gone ({}); a new one is started from the program file", pid_,
                     answer.error());
    retire();
    if (round > 0) return std::unexpected(fmt::format("the fork server is gone: {}", answer.error()));
  }
}

std::expected<void, std::string> ForkServer::start_from_program_file() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unexpected(fmt::format("no socket for the fork server: {}", std::strerror(errno)));
  int theirs = ends[1];
  // Moved to the server's place by the start; a socket already there would keep its
  // close-on-exec flag.
  if (theirs == SERVER_SOCKET) {
    theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, SERVER_SOCKET + 1);
    ::close(ends[1]);
  }
  std::string program_name = options_.program.string();
  std::string mode(SERVER_MODE);
  std::string program_pid = std::to_string(::getpid());
  char* argv[] = {program_name.data(), mode.data(), program_pid.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_adddup2(&actions, theirs, SERVER_SOCKET);
  pid_t pid = -1;
  int failed = theirs < 0 ? errno : ::posix_spawn(&pid, program_name.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (theirs >= 0) ::close(theirs);
  if (failed != 0) {
    ::close(ends[0]);
    std::string error = fmt::format("the fork server did not start from {}: {}", program_name, std::strerror(failed));
    log::to("").error("{}", error);
    return std::unexpected(error);
  }
  socket_ = ends[0];
  pid_ = pid;
  fresh_ = true;
  return {};
}

// Nothing of a server is kept for later: it is killed (a stopped one too) and reaped.
void ForkServer::retire() {
  if (socket_ >= 0) ::close(socket_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  socket_ = -1;
  pid_ = -1;
  fresh_ = false;
}

}  // namespace brelvano
