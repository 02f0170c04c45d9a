// The program's log: one file "connect.log" with size rotation, every line in the
// form [date][time][target][LEVEL] message, the message folded to ASCII.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace brelvano::log {

inline constexpr std::uint64_t DEFAULT_SIZE_LIMIT = 524'288;
inline constexpr std::string_view ROOT_TARGET = "brelvano_connect_lib";

// The logger of one module; its target is "brelvano_connect_lib::<module>", or the
// library's root target for an empty module name.
spdlog::logger& to(std::string_view module);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct FileConfig {
  std::filesystem::path folder;
  std::uint64_t size_limit = DEFAULT_SIZE_LIMIT;
  WallClock clock;  // empty: the system clock (names of rotated files)
};

// Sends every logger's lines to connect.log in the folder (created 0700).
void write_to_file(const FileConfig& config);

// Drops the file target again (tests switch between folders).
void stop_writing();

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            spdlog::level::level_enum level, std::string_view message);

}  // namespace brelvano::log
