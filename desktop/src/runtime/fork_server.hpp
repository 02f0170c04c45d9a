// A process forked at the very top of main, before the program starts a thread or its
// window stack, that forks one child per request to run one fixed job. Such a child
// starts in a few milliseconds with every library already loaded and none of the
// running program's state in it, where a fresh start of the executable would load and
// relocate the whole window stack again before doing anything.
//
// Children are made with clone3(CLONE_PARENT): their parent is the program, not the
// server. So the program waits for them, kills them and reaps them itself, through
// the pidfd the server hands back over the socket (SCM_RIGHTS); the server keeps no
// child and no state. The parent-death signal and the limits are set in the child
// before the job runs; the server itself ends with the program (its own parent-death
// signal) or when its socket closes (the program ended or exec'd).
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "runtime/child_process.hpp"

namespace brelvano {

class ForkServer {
 public:
  // What a child runs: its arguments in, its exit code out.
  using Job = int (*)(const std::vector<std::string>& arguments);

  // Forks the server. Call it while this process runs no thread of its own: the
  // server is a copy of the calling thread alone, and every child a copy of it.
  static std::expected<std::shared_ptr<ForkServer>, std::string> start(Job job);
  ~ForkServer();
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;

  pid_t pid() const { return pid_; }

  // A child of this process running the job on the arguments, its standard streams on
  // /dev/null and no other descriptor open. The error is the failure's text.
  std::expected<ChildProcess, std::string> start_child(const std::vector<std::string>& arguments,
                                                       const ChildLimits& limits);

 private:
  ForkServer(int socket, pid_t pid) : socket_(socket), pid_(pid) {}

  int socket_;
  pid_t pid_;
  std::mutex exchange_;  // one request and its answer at a time
};

}  // namespace brelvano
