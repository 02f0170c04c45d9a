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
//
// A server that is gone (killed, out of memory) or does not answer in time (stopped)
// is killed, reaped and replaced. A program with threads cannot fork a clean copy of
// itself any more, so the new server is the program's own file started afresh in the
// server mode (SERVER_MODE), which every main that starts a server serves first thing.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "runtime/child_process.hpp"

namespace brelvano {

struct ForkServerOptions {
  // What a new server is started from when the running one is gone: the program's own
  // file, which also names the running program after an update replaced the file.
  std::filesystem::path program = "/proc/self/exe";
  // How long a request waits for the server's answer; past it the server counts as gone.
  std::chrono::steady_clock::duration answer_deadline = std::chrono::seconds(5);
  // The same for the first answer of a server started from the program file, which
  // loads the whole program first.
  std::chrono::steady_clock::duration start_deadline = std::chrono::seconds(20);
};

class ForkServer {
 public:
  // What a child runs: its arguments in, its exit code out.
  using Job = int (*)(const std::vector<std::string>& arguments);

  // The first argument of a server started from the program file, followed by the
  // process id of the program that started it; its socket is descriptor 3.
  static constexpr std::string_view SERVER_MODE = "--fork-server";

  // Forks the server. Call it while this process runs no thread of its own: the
  // server is a copy of the calling thread alone, and every child a copy of it. When
  // the fork fails, the first request starts a server from the program file.
  static std::shared_ptr<ForkServer> start(Job job, ForkServerOptions options = {});

  // First thing in main: in a process started as a new server, serves the job until
  // the program ends and never returns; otherwise returns at once. Started by hand
  // (no socket, no program), it ends with 64.
  static void serve_if_started_as_server(const std::vector<std::string>& args, Job job);

  ~ForkServer();  // kills and reaps the server
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;

  // The server running now; -1 while none does.
  pid_t pid();

  // A child of this process running the job on the arguments, its standard streams on
  // /dev/null and no other descriptor open. A server that is gone is replaced and asked
  // again once. The error is the failure's text: no child was made.
  std::expected<ChildProcess, std::string> start_child(const std::vector<std::string>& arguments,
                                                       const ChildLimits& limits);

 private:
  ForkServer(int socket, pid_t pid, ForkServerOptions options)
      : socket_(socket), pid_(pid), options_(std::move(options)) {}

  std::expected<void, std::string> start_from_program_file();
  void retire();

  // Guarded by exchange_, which is held for one request and its answer.
  int socket_;
  pid_t pid_;
  bool fresh_ = false;  // started from the program file and not yet answered
  const ForkServerOptions options_;
  std::mutex exchange_;
};

}  // namespace brelvano
