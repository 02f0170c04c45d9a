// A child process of this process, held by its pidfd: waited for with a deadline,
// killed when the deadline passes, and reaped on every path, so it never outlives
// the wait nor stays behind as a zombie. Blocking: wait on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace brelvano {

struct ChildLimits {
  // Address space the child may map beyond the image it starts with (RLIMIT_AS is set
  // to that image's size plus this): a forked child already maps every library of its
  // parent, which says nothing about what the child itself uses.
  std::optional<std::uint64_t> extra_address_space_bytes;
  std::optional<std::uint64_t> cpu_seconds;  // RLIMIT_CPU
};

struct ChildEnd {
  enum class How { exited, signalled, timed_out };
  How how = How::exited;
  int code = 0;  // exit code or signal number
};

class ChildProcess {
 public:
  // Takes over the pidfd of a child of this process.
  ChildProcess(int pidfd, pid_t pid);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child that was not waited for

  pid_t pid() const { return pid_; }

  // Waits until the child ends or the deadline passes; then it is killed. Either way
  // the child is reaped when this returns.
  ChildEnd wait(std::chrono::steady_clock::duration deadline);

 private:
  void kill_and_reap();

  int pidfd_;
  pid_t pid_;
};

}  // namespace brelvano
