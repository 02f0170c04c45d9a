// brelvano-contract-harness: the real core behind loopback HTTP for the browser tests of
// the pages (see harness.hpp for what it serves). It prints its port as the first line
// of standard output and runs until SIGTERM, SIGINT or the end of standard input.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "harness.hpp"
#include "support/test_support.hpp"

namespace {

// How long the UI thread sleeps when it had nothing to do.
constexpr int IDLE_WAIT_MS = 2;

bool input_ended(int fd) {
  char buffer[256];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  return got <= 0;
}

}  // namespace

int main() {
  // As in the program: the core's extraction children are forked from this image
  // before any thread exists.
  try {
    brelvano::testing::start_extraction_server();
  } catch (const std::exception& error) {
    fmt::print(stderr, "brelvano-contract-harness: {}\n", error.what());
    return 1;
  }

  // Blocked before any thread starts, so only the signal descriptor sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::perror("signalfd");
    return 1;
  }

  try {
    brelvano::testing::Harness harness;
    fmt::print("{}\n", harness.port());
    std::fflush(stdout);
    pollfd watched[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
      if (harness.turn()) continue;
      if (::poll(watched, 2, IDLE_WAIT_MS) <= 0) continue;
      if (watched[0].revents != 0) break;
      if (watched[1].revents != 0 && input_ended(STDIN_FILENO)) break;
    }
  } catch (const std::exception& error) {
    fmt::print(stderr, "brelvano-contract-harness: {}\n", error.what());
    ::close(signal_fd);
    return 1;
  }
  ::close(signal_fd);
  return 0;
}
