/*
 * Helps tests check that failed uploads were retried no sooner than the program's retry delays.
 * `upload_times` groups recorded requests by their fileName part into times in program seconds;
 * `retry_schedule_breaks` compares the gaps between them with RETRY_DELAYS.
 */
#include "retry_schedule.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pipeline/queue.hpp"

namespace brelvano::testing {

UploadTimes upload_times(const std::vector<Request>& uploads, std::chrono::steady_clock::time_point from,
                         double clock_scale) {
  UploadTimes times;
  for (const auto& upload : uploads) {
    const auto* name = upload.part("fileName");
    // Requests without a fileName part, or received before `from`, are skipped.
    if (!name || upload.received < from) continue;
    std::chrono::duration<double> real = upload.received - from;
    // Dividing by clock_scale turns real seconds of a sped-up test clock back into program
    // seconds.
    times[name->data].push_back(real.count() / clock_scale);
  }
  return times;
}

std::vector<std::string> retry_schedule_breaks(const UploadTimes& times) {
  // The program's own rounding to milliseconds, and then some.
  constexpr double slack = 0.1;
  std::vector<std::string> breaks;
  for (const auto& [name, at] : times) {
    for (std::size_t n = 1; n < at.size(); ++n) {
      // Gap n uses delay n-1 and the last delay once the list runs out; for example, the gap
      // before the third upload is checked against RETRY_DELAYS[1].
      auto delay = RETRY_DELAYS[std::min(n - 1, RETRY_DELAYS.size() - 1)];
      if (at[n] - at[n - 1] < double(delay) - slack) {
        // Only the first short gap per file is reported, listing all its upload times.
        breaks.push_back(fmt::format("{} at {:.1f} s", name, fmt::join(at, ", ")));
        break;
      }
    }
  }
  return breaks;
}

}  // namespace brelvano::testing
