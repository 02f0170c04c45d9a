// The stand-in booking program (testing/booking-program) run by a test: its window on
// the test's display, commands on its standard input, its reports read line by line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "platform/foreign_windows.hpp"

namespace brelvano::testing {

class BookingProgram {
 public:
  // Starts it on a scenario of testing/booking-program/scenarios, writing its bridge
  // fixture to `fixture`.
  BookingProgram(const std::string& scenario, std::filesystem::path fixture);
  // Asks it to quit, then ends it.
  ~BookingProgram();
  BookingProgram(const BookingProgram&) = delete;
  BookingProgram& operator=(const BookingProgram&) = delete;

  void send(const std::string& command);
  // Ends it at once, as the user's kill does, also while it is stopped.
  void kill();
  // The first report line from the `from`th on that starts with `prefix`; none after
  // the real timeout.
  std::optional<std::string> await_line(const std::string& prefix, std::size_t from = 0,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::size_t lines() const;
  // Every report line so far from the `from`th on that starts with `prefix`.
  std::vector<std::string> lines_starting(const std::string& prefix, std::size_t from = 0) const;
  // The latest report line so far that starts with `prefix`.
  std::optional<std::string> last_line(const std::string& prefix) const;
  // The window's frame as the fixture written last has it.
  std::optional<ScreenRect> written_frame() const;
  // The window's id once it was mapped (0 before).
  std::uint64_t window();
  pid_t pid() const { return pid_; }
  const std::filesystem::path& fixture() const { return fixture_; }

 private:
  void read_reports();

  std::filesystem::path fixture_;
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

}  // namespace brelvano::testing
