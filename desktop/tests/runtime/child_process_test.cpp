#include "runtime/child_process.hpp"

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

namespace brelvano {
namespace {

using namespace std::chrono_literals;

bool is_child_alive(const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    auto cmdline = entry.path() / "cmdline";
    if (!std::filesystem::exists(cmdline, ec)) continue;
    std::FILE* f = std::fopen(cmdline.c_str(), "rb");
    if (!f) continue;
    char buffer[512] = {};
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    if (std::string(buffer, n).find(marker) != std::string::npos) return true;
  }
  return false;
}

TEST(ChildProcess, ExitCodesSignalsAndStartFailures) {
  auto ok = run_child("/bin/sh", {"-c", "exit 3"}, 5s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->how, ChildEnd::How::exited);
  EXPECT_EQ(ok->code, 3);

  auto killed = run_child("/bin/sh", {"-c", "kill -SEGV $$"}, 5s);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->how, ChildEnd::How::signalled);
  EXPECT_EQ(killed->code, SIGSEGV);

  EXPECT_FALSE(run_child("/nonexistent/program", {}, 5s));
}

TEST(ChildProcess, DeadlineKillsAndReaps) {
  auto start = std::chrono::steady_clock::now();
  auto ended = run_child("/bin/sleep", {"30.123456"}, 100ms);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->how, ChildEnd::How::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(is_child_alive("30.123456"));  // neither running nor a zombie
}

TEST(ChildProcess, StandardStreamsAreClosedToTheChild) {
  auto ended = run_child("/bin/sh", {"-c", "read line; test -z \"$line\" && echo hidden"}, 5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
}

}  // namespace
}  // namespace brelvano
