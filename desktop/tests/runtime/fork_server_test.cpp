// The fork server: what its children start with (streams, descriptors, limits, the
// parent-death signal), answers that never mix under concurrent requests, and no
// child or server outliving the program that made them.
#include "runtime/fork_server.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pipeline/extract_mode.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Writes what the child started with to the file named first: its streams, its other
// descriptors, its parent-death signal, its CPU limit and the room its address-space
// limit leaves (in MiB).
int report(const std::vector<std::string>& arguments) {
  std::string text;
  for (int fd : {0, 1, 2}) {
    std::error_code ec;
    text += fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string() + " ";
  }
  int open = -3;  // the three streams and the listing's own descriptor
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++open;
  int death = 0;
  ::prctl(PR_GET_PDEATHSIG, &death);
  rlimit cpu{}, space{};
  ::getrlimit(RLIMIT_CPU, &cpu);
  ::getrlimit(RLIMIT_AS, &space);
  std::string room = space.rlim_cur == RLIM_INFINITY ? "none" : std::to_string((space.rlim_cur - address_space_bytes()) >> 20);
  text += "others:" + std::to_string(open - 1) + " death:" + std::to_string(death) + " cpu:" +
          std::to_string(cpu.rlim_cur) + " room:" + room;
  std::ofstream(arguments.at(0)) << text;
  return 0;
}

// Exits with the number it is given; "hang": never ends.
int echo_or_hang(const std::vector<std::string>& arguments) {
  if (arguments.at(0) != "hang") return std::stoi(arguments.at(0));
  for (;;) ::pause();
}

bool is_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // Ended, but not yet reaped by whoever adopted it.
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

TEST(ForkServer, ChildrenStartWithNullStreamsNoOtherDescriptorAndTheirLimits) {
  testing::TempDir dir;
  auto server = ForkServer::start(report);
  // A descriptor of this program's that a child must not inherit.
  int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto child =
      server->start_child({(dir / "report").string()}, {.extra_address_space_bytes = 256u << 20, .cpu_seconds = 7});
  ::close(leaked);
  ASSERT_TRUE(child) << child.error();
  auto end = child->wait(20s);
  ASSERT_EQ(end.how, ChildEnd::How::exited);
  ASSERT_EQ(end.code, 0);
  std::string text = testing::read_file(dir / "report");
  EXPECT_TRUE(text.starts_with("/dev/null /dev/null /dev/null others:0 death:9 cpu:7 room:")) << text;
  // The limit leaves the child the given room beyond its image (less what it mapped
  // itself before reporting).
  int room = std::stoi(text.substr(text.rfind(':') + 1));
  EXPECT_GT(room, 200) << text;
  EXPECT_LE(room, 256) << text;

  auto unlimited = server->start_child({(dir / "unlimited").string()}, {});
  ASSERT_TRUE(unlimited) << unlimited.error();
  unlimited->wait(20s);
  EXPECT_TRUE(testing::read_file(dir / "unlimited").ends_with("cpu:" + std::to_string(RLIM_INFINITY) + " room:none"))
      << testing::read_file(dir / "unlimited");
}

TEST(ForkServer, ConcurrentRequestsGetTheirOwnChildren) {
  auto server = ForkServer::start(echo_or_hang);
  std::vector<std::thread> callers;
  std::vector<int> wrong(8, 0);
  for (int caller = 0; caller < 8; ++caller)
    callers.emplace_back([&, caller] {
      for (int round = 0; round < 5; ++round) {
        int code = caller * 10 + round;
        auto child = server->start_child({std::to_string(code)}, {});
        if (!child || child->wait(20s).code != code) ++wrong[caller];
      }
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(ForkServer, ChildrenAndServerEndWithTheProgram) {
  // The "program": a process that starts a server and a child that never ends, tells
  // their pids and ends without stopping either.
  int pids[2];
  ASSERT_EQ(::pipe(pids), 0);
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    auto server = ForkServer::start(echo_or_hang);
    auto child = server->start_child({"hang"}, {});
    if (!child) ::_exit(1);
    pid_t both[2] = {server->pid(), child->pid()};
    if (::write(pids[1], both, sizeof both) != sizeof both) ::_exit(1);
    ::_exit(0);
  }
  ::close(pids[1]);
  pid_t both[2] = {0, 0};
  ASSERT_EQ(::read(pids[0], both, sizeof both), static_cast<ssize_t>(sizeof both));
  ::close(pids[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(testing::eventually([&] { return is_gone(both[0]); }, 10s)) << "the server outlived the program";
  EXPECT_TRUE(testing::eventually([&] { return is_gone(both[1]); }, 10s)) << "the child outlived the program";
}

// A server that is gone (kill -9, as the out-of-memory killer does) or stopped (its
// answer does not come within the deadline) is killed, reaped and replaced by one
// started from the program's file: this suite's, whose main serves the extraction job
// (which ends with 64 without its paths).
TEST(ForkServer, AServerGoneOrStoppedIsReplacedFromTheProgramFileAndReaped) {
  testing::LogCapture log;
  for (int signal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
    auto server = ForkServer::start(echo_or_hang, {.answer_deadline = 300ms});
    pid_t old = server->pid();
    ASSERT_EQ(::kill(old, signal), 0);
    for (int round = 0; round < 2; ++round) {
      auto child = server->start_child({}, {});
      ASSERT_TRUE(child) << child.error();
      EXPECT_EQ(child->wait(20s).code, EXTRACT_USAGE);
    }
    EXPECT_GT(server->pid(), 0);
    EXPECT_NE(server->pid(), old);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(old))) << "the old server is left as a zombie";
  }
  std::string text = log.text();
  EXPECT_NE(text.find("[WARN] the fork server"), std::string::npos) << text;
  EXPECT_NE(text.find("(no answer within 0.3 s)"), std::string::npos) << text;
}

// Only a program starts the server mode, with its socket and its process id.
TEST(ForkServer, TheServerModeStartedByHandEndsAt64) {
  std::string self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(testing::run_program(self, {std::string(ForkServer::SERVER_MODE)}), 64);
  EXPECT_EQ(testing::run_program(self, {std::string(ForkServer::SERVER_MODE), std::to_string(::getpid())}), 64);
}

TEST(ForkServer, ArgumentsArriveWholeAndOversizedRequestsAreRefused) {
  testing::TempDir dir;
  auto server = ForkServer::start([](const std::vector<std::string>& arguments) {
    std::ofstream out(arguments.at(0));
    for (const auto& argument : arguments) out << argument.size() << ":" << argument << "\n";
    return 0;
  });
  std::string odd = "with space, ümlaut and\nnewline";
  auto child = server->start_child({(dir / "out").string(), "", odd}, {});
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->wait(20s).code, 0);
  EXPECT_EQ(testing::read_file(dir / "out"),
            std::to_string((dir / "out").string().size()) + ":" + (dir / "out").string() + "\n0:\n" +
                std::to_string(odd.size()) + ":" + odd + "\n");

  auto huge = server->start_child({std::string(100'000, 'x')}, {});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "arguments too long");
}

}  // namespace
}  // namespace brelvano
