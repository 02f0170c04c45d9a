#include "runtime/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brelvano {
namespace {

ChildEnd decode(int status) {
  if (WIFSIGNALED(status)) return {ChildEnd::How::signalled, WTERMSIG(status)};
  return {ChildEnd::How::exited, WEXITSTATUS(status)};
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void apply_limits(pid_t pid, const ChildLimits& limits) {
  if (limits.address_space_bytes) {
    rlimit limit{*limits.address_space_bytes, *limits.address_space_bytes};
    ::prlimit(pid, RLIMIT_AS, &limit, nullptr);
  }
  if (limits.cpu_seconds) {
    rlimit limit{*limits.cpu_seconds, *limits.cpu_seconds};
    ::prlimit(pid, RLIMIT_CPU, &limit, nullptr);
  }
}

}  // namespace

std::expected<ChildEnd, std::string> run_child(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               std::chrono::steady_clock::duration deadline,
                                               const ChildLimits& limits) {
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(std::string(std::strerror(spawned)));
  apply_limits(pid, limits);

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    std::string error = std::strerror(errno);
    ::kill(pid, SIGKILL);
    reap(pid);
    return std::unexpected("cannot watch the child: " + error);
  }
  auto until = std::chrono::steady_clock::now() + deadline;
  bool ended = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{pidfd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30)));
    if (ready > 0) {
      ended = true;
      break;
    }
    if (ready < 0 && errno != EINTR) break;
  }
  ::close(pidfd);
  if (!ended) {
    ::kill(pid, SIGKILL);
    reap(pid);
    return ChildEnd{ChildEnd::How::timed_out, 0};
  }
  return decode(reap(pid));
}

}  // namespace brelvano
