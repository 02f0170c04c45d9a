// Detection of the booking programs: installed, running, since when, from where.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "pipeline/sources.hpp"
#include "platform/processes.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

inline constexpr std::chrono::seconds DETECTION_INTERVAL{60};

// Scans the processes (at most once a minute unless forced), stores the result,
// publishes a change and then brings the Java accessibility switch in line.
Task<> refresh_detection(std::shared_ptr<Core> core, bool force);

// Blocking: one status per source, in source order, from the processes under
// `proc_root` (command lines are read only for the Java runtimes a source may use).
std::vector<SourceStatus> scan_processes(const std::filesystem::path& proc_root,
                                         const std::vector<std::unique_ptr<Source>>& sources);
std::vector<SourceStatus> scan_processes(Core& core);

// The record of one listed process; `arguments` none when not read.
ProcessRecord process_record(const ListedProcess& process, const std::optional<std::vector<std::string>>& arguments);

std::vector<SourceStatus> source_statuses(Core& core);
std::optional<SourceStatus> find_myjack(Core& core);

}  // namespace brelvano
