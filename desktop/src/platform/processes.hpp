// The running processes, read from /proc (a different root for tests), and starting
// a program in this process's place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelvano {

struct ListedProcess {
  int pid = 0;
  std::string name;  // the executable's base name, else the kernel's short name
  std::uint64_t start_time = 0;  // seconds since the Unix epoch; 0 when unknown
};

std::vector<ListedProcess> list_processes(const std::filesystem::path& proc_root);

// The process's arguments (the program first), as stored; none when unreadable.
std::optional<std::vector<std::string>> process_arguments(const std::filesystem::path& proc_root, int pid);

// Replaces this process by the program, started without arguments and with this
// process's environment; comes back only with the failure's text.
std::string exec_program(const std::filesystem::path& program);

}  // namespace brelvano
