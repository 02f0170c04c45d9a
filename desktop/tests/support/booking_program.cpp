/*
 * Runs the booking test program as a child process with pipes on its standard input and output.
 * Commands go in through send as newline-ended lines, and a reader thread splits the program's
 * output into report lines appended to a mutex-guarded list. Queries scan that list by prefix and
 * index; since lines are only ever appended, an index taken from lines() stays valid as the `from`
 * of a later await_line. The destructor asks the program to quit, waits for it, kills it if
 * needed, and only then joins the reader, which ends at end of output.
 */
#include "booking_program.hpp"

#include <csignal>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brelvano::testing {

BookingProgram::BookingProgram(const std::string& scenario, std::filesystem::path fixture)
    : fixture_(std::move(fixture)) {
#ifndef BRELVANO_BOOKING_PROGRAM
  throw std::runtime_error("the stand-in booking program is not built");
#else
  int in[2], out[2];
  // O_CLOEXEC keeps every pipe end out of the child except the two duplicated onto its standard
  // input and output, so the child's input sees end of file once the parent closes input_.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = BRELVANO_BOOKING_PROGRAM;
  std::string scenario_path = std::string(BRELVANO_BOOKING_SCENARIOS) + "/" + scenario + ".json";
  std::string fixture_path = fixture_.string();
  char* argv[] = {program.data(), scenario_path.data(), fixture_path.data(), nullptr};
  int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent has already closed its copies of the child's ends, so reading output_ returns end
  // of file once the child exits, and that is what ends the reader thread.
  input_ = in[1];
  output_ = out[0];
  if (spawned != 0) throw std::runtime_error("the stand-in booking program did not start");
  reader_ = std::thread([this] { read_reports(); });
#endif
}

BookingProgram::~BookingProgram() {
  if (pid_ != 0) send("quit");
  ::close(input_);
  // Polls for exit up to 100 times 20 ms apart, about two seconds, before kill forces it; a reaped
  // child sets pid_ to 0, so kill then returns at once.
  for (int i = 0; pid_ != 0 && i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill();
  // Joined only after the child is gone, since the reader blocks in read until the child's output
  // closes.
  if (reader_.joinable()) reader_.join();
  ::close(output_);
}

void BookingProgram::kill() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

void BookingProgram::send(const std::string& command) {
  std::string line = command + "\n";
  (void)!::write(input_, line.data(), line.size());
}

void BookingProgram::read_reports() {
  std::string pending;
  char buffer[512];
  for (;;) {
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    // End of file or a read error ends the thread; bytes after the last newline are never
    // reported.
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    // Each complete line moves from pending to lines_; reading "ok 1\nok" stores "ok 1" and keeps
    // "ok" for the next read.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

std::optional<std::string> BookingProgram::await_line(const std::string& prefix, std::size_t from,
                                                      std::chrono::milliseconds timeout) {
  // Polls every 10 ms, scanning from `from` each time; even with a zero timeout it scans at least
  // once.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].starts_with(prefix)) return lines_[i];
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The count so far, usable as `from` to await only reports that arrive later.
std::size_t BookingProgram::lines() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::vector<std::string> BookingProgram::lines_starting(const std::string& prefix, std::size_t from) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (std::size_t i = from; i < lines_.size(); ++i)
    if (lines_[i].starts_with(prefix)) found.push_back(lines_[i]);
  return found;
}

std::optional<std::string> BookingProgram::last_line(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  // Searches from the newest line backwards.
  for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
    if (line->starts_with(prefix)) return *line;
  return std::nullopt;
}

std::optional<ScreenRect> BookingProgram::written_frame() const {
  auto line = last_line("fixture ");
  if (!line) return std::nullopt;
  std::istringstream in(*line);
  std::string word;
  int n = 0, x = 0, y = 0, w = 0, h = 0;
  // Expects "fixture n x y w h" with n read but unused; "fixture 2 10 20 300 200" gives the rect
  // from 10,20 to 310,220.
  if (!(in >> word >> n >> x >> y >> w >> h)) return std::nullopt;
  return ScreenRect{x, y, x + w, y + h};
}

std::uint64_t BookingProgram::window() {
  auto line = await_line("window ", 0, std::chrono::milliseconds(0));
  // Skips the seven characters of "window " and reads the rest as hex, so "window 1c00007" gives
  // 0x1c00007; the zero timeout means it does not wait for the report.
  return line ? std::stoull(line->substr(7), nullptr, 16) : 0;
}

}  // namespace brelvano::testing
