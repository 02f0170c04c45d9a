// What the pipeline reads of a file's metadata: its type, size and times, from statx
// without following a symbolic link.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace brelvano {

// One version of a file: its last write (ns since the Unix epoch) and its size. The
// booking program writes the next document of a name over the same path: a version
// tells which of them was read.
struct FileVersion {
  std::int64_t written_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const FileVersion&) const = default;
};

struct FileInfo {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the Unix epoch
  std::int64_t created_ns = 0;   // the birth time where the file system keeps one, else the modification time
  std::uint32_t owner = 0;       // the user id
  FileVersion version() const { return {modified_ns, size}; }
  bool operator==(const FileInfo&) const = default;
};

// The error is the system's text.
std::expected<FileInfo, std::string> file_info(const std::filesystem::path& path);
std::expected<FileInfo, std::string> file_info(int fd);

// Milliseconds since the Unix epoch; times before 1970 give 0.
std::int64_t file_time_ms(std::int64_t ns);

// The wall time as file systems stamp a file written now (the coarse clock; a
// precise reading can lie after the stamp of a file written just after it), ns
// since the Unix epoch.
std::int64_t file_stamp_now_ns();

}  // namespace brelvano
