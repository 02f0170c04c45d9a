// The diagnostics report: how the program is set up and how well it works on this
// computer, sent now and then so the agency's support can read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct Core;

inline constexpr std::chrono::seconds DIAGNOSTICS_INTERVAL{86'400};
inline constexpr std::chrono::seconds DIAGNOSTICS_SPACING{60};

// The status poll's rule: due when the last report is missing, unreadable or at
// least a day old (whole seconds); a time in the future is not due.
bool diagnostics_due(const std::optional<std::string>& last_report, std::int64_t now_ms);

// The report as sent (its keys are written in byte order).
rec::Json build_diagnostics_report(Core& core);

// Sends a report when paired and notes its time; a failure is only logged.
Task<> send_diagnostics(std::shared_ptr<Core> core);

// After a transfer: at most one report a minute; calls while one waits share it.
void schedule_diagnostics(std::shared_ptr<Core> core);

}  // namespace brelvano
