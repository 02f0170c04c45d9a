/*
 * Finds out which booking programs are installed or running by reading the process list under the
 * proc root and handing every source the same lower-cased records. refresh_detection runs that
 * scan on the blocking pool at most once per DETECTION_INTERVAL unless forced, stores the statuses
 * with the scan time, and publishes the state when they differ. Readers get a copy of the
 * statuses, kept in the same order as core.sources.
 */
#include "app/detection.hpp"

#include <algorithm>

#include "app/core.hpp"
#include "app/snapshot.hpp"
#include "support/text.hpp"
#include "window_auftrag/bridge_switch.hpp"

namespace brelvano {
namespace {

// Only ASCII A–Z are lowered; other bytes, UTF-8 sequences among them, are left unchanged.
std::string lowered(std::string_view text) {
  // Only ever compared with the source's lower-case ASCII names and markers.
  std::string out = lossy_utf8(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

ProcessRecord process_record(const ListedProcess& process, const std::optional<std::vector<std::string>>& arguments) {
  ProcessRecord record{lowered(process.name), {}, process.start_time};
  if (arguments) {
    for (const auto& argument : *arguments) {
      // Arguments are joined with single spaces: ["Java", "-jar", "X.JAR"] gives "java -jar
      // x.jar"; unread arguments leave the command line empty.
      if (!record.command_line.empty()) record.command_line += ' ';
      record.command_line += lowered(argument);
    }
  }
  return record;
}

std::vector<SourceStatus> scan_processes(const std::filesystem::path& proc_root,
                                         const std::vector<std::unique_ptr<Source>>& sources) {
  std::vector<ProcessRecord> records;
  for (const auto& process : list_processes(proc_root)) {
    std::string lower = lowered(process.name);
    bool java = std::any_of(sources.begin(), sources.end(),
                            [&](const auto& source) { return source->is_java_process(lower); });
    // Command lines are read only for the Java runtimes that may host a booking program.
    records.push_back(process_record(process, java ? process_arguments(proc_root, process.pid) : std::nullopt));
  }
  std::vector<SourceStatus> statuses;
  for (const auto& source : sources) statuses.push_back(source->detect(records));
  return statuses;
}

std::vector<SourceStatus> scan_processes(Core& core) { return scan_processes(core.proc_root, core.sources); }

Task<> refresh_detection(std::shared_ptr<Core> core, bool force) {
  auto last = core->programs.with([](ProgramStatus& p) { return p.scanned_at; });
  // Skipped while the last scan is younger than the interval; a first run or a forced one always
  // scans.
  if (last && !force && core->clock->steady_now() - *last < DETECTION_INTERVAL) co_return;
  std::vector<SourceStatus> result;
  try {
    auto scan = [core] { return scan_processes(*core); };
    // Reading the process list blocks on files, so it runs on the blocking pool rather than on the
    // runtime's threads.
    result = co_await run_blocking(core->runtime->blocking_pool(), std::move(scan));
  } catch (...) {
    result.clear();  // a failed scan stores an empty list
  }
  bool changed = core->programs.with([&](ProgramStatus& p) {
    bool differs = p.statuses != result;
    // The scan time is stored even after a failure, so a failed scan also waits out the interval.
    p.scanned_at = core->clock->steady_now();
    p.statuses = std::move(result);
    return differs;
  });
  if (changed) publish_state(*core);
  // Runs after every scan that was not skipped, whether or not the statuses changed.
  co_await sync_access_bridge(core);
}

std::vector<SourceStatus> source_statuses(Core& core) {
  return core.programs.with([](ProgramStatus& p) { return p.statuses; });
}

std::optional<SourceStatus> find_myjack(Core& core) {
  auto statuses = source_statuses(core);
  // The bound is the shorter of the two lists, in case the statuses and the sources differ in
  // length.
  for (std::size_t i = 0; i < std::min(core.sources.size(), statuses.size()); ++i)
    if (core.sources[i]->id() == "myjack" && statuses[i].installed) return statuses[i];
  return std::nullopt;
}

}  // namespace brelvano
