// Text helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano {

// Valid UTF-8: every maximal invalid sequence becomes one U+FFFD. Paths and outside
// texts pass through here before they enter JSON or a page.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Number of Unicode code points of valid UTF-8 text.
std::size_t code_points(std::string_view utf8);

// The first `count` code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view utf8, std::size_t count);

// The longest prefix of at most `max_bytes` bytes that does not end inside a
// character: it stops before a byte that continues one.
std::string_view cut_at_char_boundary(std::string_view utf8, std::size_t max_bytes);

// The log's folding to ASCII: umlauts and ß spelled out, typographic quotes, dashes
// and the ellipsis made plain, anything else outside ASCII written as "?".
std::string fold_to_ascii(std::string_view utf8);

// A path as text (lossy).
std::string path_text(const std::filesystem::path& path);

// Two paths name the same place when their texts are equal once trailing "/" are
// dropped (the root kept); case matters.
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component of a path as text; empty when the path has none.
std::string file_name_string(const std::filesystem::path& path);

// Unicode White_Space: tab to carriage return, space, U+0085, no-break space and the
// other spaces, the line and paragraph separators.
bool is_white_space(char32_t c);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_space(std::string_view utf8);

// Splits valid UTF-8 text at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_space(std::string_view utf8);

// Decodes one code point of valid UTF-8 at `at` and advances it.
char32_t next_code_point(std::string_view utf8, std::size_t& at);

// An id the service gave (trip, draft, booking) that may stand in a URL path or
// fragment: 1 to 64 ASCII letters, digits, "-" or "_".
bool is_valid_id(std::string_view id);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// Valid UTF-8 as UTF-16.
std::u16string utf8_to_utf16(std::string_view utf8);

// Unicode lower case (full mappings, no locale) of valid UTF-8 text.
std::string lower_case(std::string_view utf8);

// Alphabetic or numeric (a number category) in Unicode.
bool is_alphanumeric(char32_t c);

}  // namespace brelvano
