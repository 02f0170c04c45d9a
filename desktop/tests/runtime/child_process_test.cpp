// A child held by its pidfd: its end as exit code or signal, the deadline's kill, and
// no child left running or as a zombie on any path. The children come from a fork
// server with a job that does what the argument says.
#include "runtime/child_process.hpp"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/fork_server.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;

// "exit N", "signal N" or "hang".
int act(const std::vector<std::string>& arguments) {
  const std::string& what = arguments.at(0);
  if (what == "exit") return std::stoi(arguments.at(1));
  if (what == "signal") ::kill(::getpid(), std::stoi(arguments.at(1)));
  for (;;) ::pause();
}

std::shared_ptr<ForkServer> server() { return ForkServer::start(act); }

bool is_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(ChildProcess, EndsAsExitCodeOrSignal) {
  auto forks = server();
  struct Case {
    std::vector<std::string> arguments;
    ChildEnd::How how;
    int code;
  };
  const std::vector<Case> cases{
      {{"exit", "0"}, ChildEnd::How::exited, 0},
      {{"exit", "3"}, ChildEnd::How::exited, 3},
      {{"exit", "255"}, ChildEnd::How::exited, 255},
      {{"signal", "15"}, ChildEnd::How::signalled, SIGTERM},
      {{"signal", "9"}, ChildEnd::How::signalled, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.at(0) + " " + c.arguments.at(1));
    auto child = forks->start_child(c.arguments, {});
    ASSERT_TRUE(child) << child.error();
    pid_t pid = child->pid();
    auto end = child->wait(20s);
    EXPECT_EQ(end.how, c.how);
    EXPECT_EQ(end.code, c.code);
    EXPECT_TRUE(is_gone(pid));
  }
}

TEST(ChildProcess, TheDeadlineKillsAndReaps) {
  auto forks = server();
  auto child = forks->start_child({"hang"}, {});
  ASSERT_TRUE(child) << child.error();
  pid_t pid = child->pid();
  auto start = std::chrono::steady_clock::now();
  auto end = child->wait(100ms);
  EXPECT_EQ(end.how, ChildEnd::How::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(is_gone(pid));  // neither running nor a zombie
}

TEST(ChildProcess, AChildNotWaitedForIsKilledAndReaped) {
  auto forks = server();
  pid_t pid = 0;
  {
    auto child = forks->start_child({"hang"}, {});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    auto moved = std::move(*child);
    EXPECT_FALSE(is_gone(pid));
  }
  EXPECT_TRUE(is_gone(pid));
}

}  // namespace
}  // namespace brelvano
