// A child process with a deadline: started without a terminal (all three standard
// streams on /dev/null), killed when the deadline passes, and reaped on every path,
// so it never outlives the wait nor stays behind as a zombie. Blocking: run it on
// the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelvano {

struct ChildLimits {
  std::optional<std::uint64_t> address_space_bytes;  // RLIMIT_AS
  std::optional<std::uint64_t> cpu_seconds;          // RLIMIT_CPU
};

struct ChildEnd {
  enum class How { exited, signalled, timed_out };
  How how = How::exited;
  int code = 0;  // exit code or signal number
};

// The error is the start failure's text.
std::expected<ChildEnd, std::string> run_child(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               std::chrono::steady_clock::duration deadline,
                                               const ChildLimits& limits = {});

}  // namespace brelvano
