/*
 * Lists processes from a proc-style tree and starts another program in this process's place.
 * list_processes takes only the numeric entries, names each from its exe link or else its comm
 * file, and adds the start ticks from its stat file to the boot time read from the root's stat.
 * process_arguments splits a cmdline file at NUL bytes. exec_program replaces the process image
 * and comes back only with an error text.
 */
#include "platform/processes.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <fmt/format.h>

namespace brelvano {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::uint64_t boot_time(const fs::path& proc_root) {
  auto stat = read_whole(proc_root / "stat");
  if (!stat) return 0;
  // The leading newline matches btime only at the start of a line, and 7 is the length of "\nbtime
  // "; without it the boot time is 0.
  auto at = stat->find("\nbtime ");
  if (at == std::string::npos) return 0;
  std::uint64_t value = 0;
  std::from_chars(stat->data() + at + 7, stat->data() + stat->size(), value);
  return value;
}

// Field 22 of /proc/<pid>/stat, counted after the closing ")" of the command name
// (which may itself hold blanks and parentheses).
std::uint64_t start_ticks(const std::string& stat) {
  // The last ')' is taken because the name may hold one: in "12 (a) b) S 1", field 3 is "S".
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  // The first token after ')' is field 3, the state; a stat with fewer fields gives 0.
  for (int index = 3; index <= 22 && rest >> field; ++index)
    if (index == 22) {
      std::uint64_t ticks = 0;
      std::from_chars(field.data(), field.data() + field.size(), ticks);
      return ticks;
    }
  return 0;
}

std::string process_name(const fs::path& dir) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    // 10 is the length of " (deleted)", which the kernel appends when the executable file has been
    // removed.
    if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
    if (!name.empty()) return name;
  }
  auto comm = read_whole(dir / "comm");
  if (!comm) return {};
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  return *comm;
}

}  // namespace

std::vector<ListedProcess> list_processes(const fs::path& proc_root) {
  std::vector<ListedProcess> out;
  std::uint64_t btime = boot_time(proc_root);
  long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc_root, ec)) {
    std::string pid_text = entry.path().filename().string();
    int pid = 0;
    auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // Only names that are whole decimal numbers are processes: "self" and "123abc" are skipped.
    if (error != std::errc() || end != pid_text.data() + pid_text.size()) continue;
    auto stat = read_whole(entry.path() / "stat");
    if (!stat) continue;  // the process ended meanwhile
    ListedProcess process{pid, process_name(entry.path()), 0};
    std::uint64_t ticks = start_ticks(*stat);
    if (btime && ticks && ticks_per_second > 0)
      process.start_time = btime + ticks / static_cast<std::uint64_t>(ticks_per_second);
    out.push_back(std::move(process));
  }
  return out;
}

std::optional<std::vector<std::string>> process_arguments(const fs::path& proc_root, int pid) {
  auto raw = read_whole(proc_root / std::to_string(pid) / "cmdline");
  if (!raw) return std::nullopt;
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // A trailing NUL adds no empty last argument, and an empty file gives an empty list rather than
  // none.
  while (start < raw->size()) {
    auto end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    arguments.push_back(raw->substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::string exec_program(const fs::path& program) {
  // Descriptors this process opened without close-on-exec (the log file among them)
  // must not live on in the new program.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  // execv returns only on failure, so errno still holds its error.
  return fmt::format("cannot start {}: {}", path, std::strerror(errno));
}

}  // namespace brelvano
