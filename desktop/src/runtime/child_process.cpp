#include "runtime/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brelvano {
namespace {

// Waits for the child's end and removes it from the process table. A status that
// cannot be had (someone else reaped it) reads as a signal 0.
ChildEnd reap(int pidfd) {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0) {
    if (errno != EINTR) return {ChildEnd::How::signalled, 0};
  }
  if (info.si_code == CLD_EXITED) return {ChildEnd::How::exited, info.si_status};
  return {ChildEnd::How::signalled, info.si_status};
}

}  // namespace

ChildProcess::ChildProcess(int pidfd, pid_t pid) : pidfd_(pidfd), pid_(pid) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pidfd_(other.pidfd_), pid_(other.pid_) {
  other.pidfd_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) kill_and_reap();
}

ChildEnd ChildProcess::wait(std::chrono::steady_clock::duration deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{pidfd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30)));
    if (ready > 0) {
      ChildEnd end = reap(pidfd_);
      ::close(pidfd_);
      pidfd_ = -1;
      return end;
    }
    if (ready < 0 && errno != EINTR) break;
  }
  kill_and_reap();
  return ChildEnd{ChildEnd::How::timed_out, 0};
}

void ChildProcess::kill_and_reap() {
  ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
  reap(pidfd_);
  ::close(pidfd_);
  pidfd_ = -1;
}

}  // namespace brelvano
