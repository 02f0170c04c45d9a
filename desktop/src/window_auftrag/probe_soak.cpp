/*
 * Reads the travel container through the reader a set number of times and counts how each look
 * ended. After a two-second start wait it writes a header line, then asks for one container answer
 * per look with no pause between the two reads and without requiring the window in front. The
 * first successful read is written in full once. The counts go out every SOAK_PROGRESS_EVERY looks
 * and after the last look, with a pace sleep between looks.
 */
#include "window_auftrag/probe_soak.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "support/debug_text.hpp"
#include "window_auftrag/container_report.hpp"
#include "window_auftrag/probe_line.hpp"
#include "window_auftrag/reader_requests.hpp"
#include "window_auftrag/tree.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds SOAK_START_WAIT{2};
constexpr std::uint64_t SOAK_PROGRESS_EVERY = 1000;
// A longer pace would not fit the clock's nanoseconds (about 292 years); a century
// is as good as for ever here.
constexpr std::uint64_t PACE_LIMIT_MS = 100ULL * 366 * 24 * 3600 * 1000;

// Maps an answer to its count key: an empty optional becomes "no reader", a failure its failure
// name, and any success "read".
std::string_view outcome_name(const std::optional<ContainerAnswer>& answer) {
  if (!answer) return "no reader";
  if (!*answer) return failure_name(answer->error());
  return "read";
}

}  // namespace

Task<> probe_soak(std::shared_ptr<WindowReaderState> reader, std::uint64_t looks, std::uint64_t pace,
                  std::filesystem::path out) {
  const Clock& clock = *reader->clock;
  co_await sleep(clock, SOAK_START_WAIT);
  probe_line(out, fmt::format("soak: {} looks, {} ms apart", looks, pace));
  auto started = clock.steady_now();
  std::map<std::string, std::uint64_t, std::less<>> counts;
  bool first_read_pending = true;
  for (std::uint64_t look = 1; look <= looks; ++look) {
    // Both reads at once and the window in front or not: the soak measures the reader.
    auto answer = co_await ask_container(reader, 0s, false);
    // Failed looks leave the flag set, so the full rows written are those of the first success,
    // however late it comes.
    if (first_read_pending && answer && *answer) {
      probe_line(out, fmt::format("soak: first read {}", serialize_container_rows(**answer)));
      first_read_pending = false;
    }
    ++counts[std::string(outcome_name(answer))];
    // With looks = 2500 this writes progress after looks 1000, 2000 and 2500.
    if (look % SOAK_PROGRESS_EVERY == 0 || look == looks) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - started).count();
      probe_line(out, fmt::format("soak: {} looks in {} s, pointed {} times, {}", look, seconds,
                                  HIT_TEST_SCANS.load(), soak_counts_text(counts)));
    }
    // A pace of 0 skips the sleep entirely; a larger pace is capped at PACE_LIMIT_MS before it
    // becomes a duration.
    if (pace > 0) co_await sleep(clock, std::chrono::milliseconds(std::min(pace, PACE_LIMIT_MS)));
  }
  probe_line(out, "soak: done");
}

// The map's ordering puts the names in byte order; a comma is added only once text holds more than
// the opening brace.
std::string soak_counts_text(const std::map<std::string, std::uint64_t, std::less<>>& counts) {
  std::string text = "{";
  for (const auto& [name, count] : counts) {
    if (text.size() > 1) text += ", ";
    text += fmt::format("{}: {}", quote_debug(name), count);
  }
  return text + "}";
}

}  // namespace brelvano
