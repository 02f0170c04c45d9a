// The status poll and the heartbeat that keeps the agency, its lists and limits and
// the reachability flag fresh: every 30 minutes, sooner with a growing pause while
// the service cannot be reached, not at all while the computer is not paired.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

enum class PollResult : std::uint8_t { polled, retry, unpaired };

inline constexpr std::chrono::seconds HEARTBEAT_INTERVAL{1800};
inline constexpr std::chrono::seconds HEARTBEAT_RETRY_BASE{30};
inline constexpr std::chrono::seconds HEARTBEAT_RETRY_CAP{300};
// A poll that succeeded less than this long ago is fresh.
inline constexpr std::chrono::seconds STATUS_FRESH{60};
inline constexpr std::uint64_t MAX_FILE_BYTES_MIN = 1'048'576;
inline constexpr std::uint64_t MAX_FILE_BYTES_MAX = 67'108'864;

// One GET /status and the merge of its answer into the settings.
Task<PollResult> poll_status(std::shared_ptr<Core> core);

// The task started once at setup; it never ends.
Task<> heartbeat_loop(std::shared_ptr<Core> core);

// The wait after a failed poll, given the failures in a row before it: 30, 60, 120,
// 240, then 300 s.
std::chrono::seconds retry_wait(std::uint32_t failures_before);

}  // namespace brelvano
