/*
 * Converts between instants kept as signed milliseconds since the Unix epoch and RFC 3339 texts in
 * UTC. Formatting drops the fraction. Parsing checks each fixed field by its position and folds a
 * numeric offset into the UTC result.
 */
#include "support/time.hpp"

#include <chrono>
#include <charconv>

#include <fmt/format.h>

namespace brelvano {
namespace {

// The `count` digits at `at`, read as a number; none when they run past the end of the text or one
// of them is not an ASCII digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_rfc3339(std::int64_t ms) {
  using namespace std::chrono;
  // floor rounds toward the past, so -1 ms formats as the last second before the epoch, not as the
  // epoch's own second.
  auto seconds = floor<std::chrono::seconds>(sys_time<milliseconds>(milliseconds(ms)));
  auto day = floor<days>(seconds);
  year_month_day ymd(day);
  hh_mm_ss hms(seconds - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  // Once all six fields have been read, the text has at least 19 characters, so these separator
  // checks stay inside it.
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  std::int64_t ms = 0;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t start = ++at;
    // Fraction digits weigh 100, 10 and 1 ms; from the fourth digit on, scale is 0, so ".1234"
    // gives 123 ms.
    int scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      ms += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || text[at + 3] != ':') return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The offset is local time minus UTC, so it is subtracted: 11:15:27+02:00 becomes 09:15:27 UTC.
  // A second of 60 carries into the next minute.
  auto when = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s) - minutes(offset_minutes);
  return duration_cast<milliseconds>(when.time_since_epoch()).count() + ms;
}

}  // namespace brelvano
