// Times as the program keeps them: milliseconds since the Unix epoch inside the
// program, RFC 3339 texts in UTC to the whole second on disk and on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvano {

// The current UTC time in whole milliseconds since the Unix epoch.
std::int64_t now_ms();

// "2025-03-04T09:15:27Z": the second the given instant falls in.
std::string format_rfc3339(std::int64_t ms);

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction and "Z" or a numeric offset.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace brelvano
