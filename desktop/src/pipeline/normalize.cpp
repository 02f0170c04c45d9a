/*
 * Turns UTF-8 text into the normal form the matchers work on, and derives the word form and the
 * blank-free form from it. normalize_text repairs invalid UTF-8. normalize_into then writes
 * lower-cased, folded bytes with white space collapsed straight into a preallocated string,
 * lowering each non-ASCII code point through ICU via a small per-call cache. Keyword lists become
 * NeedleScan tables through word_pattern and marker_pattern, while tests for a single phrase call
 * contains_text directly. Phone numbers are cut from runs of digits and separators, reduced to
 * their digits, and also given a national form.
 */
#include "pipeline/normalize.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "pipeline/keywords.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

constexpr char32_t SOFT_HYPHEN = 0x00AD;

// Maps only 'A'..'Z' to lower case ('A', 65, gives 'a', 97); every other ASCII byte maps to
// itself.
constexpr std::array<char, 128> ASCII_LOWER = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return table;
}();

bool is_ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }
bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_digit_byte(unsigned char c) { return c >= '0' && c <= '9'; }

// Writes c as 1 to 4 UTF-8 bytes: é (U+00E9) gives 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 =
// 0xA9.
char* put_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// One lower-cased character as written into the normal form.
char* put_folded(char* out, char32_t c) {
  auto pair = [&](char a, char b) {
    *out++ = a;
    *out++ = b;
    return out;
  };
  // Only the lower-case ß, ä, ö and ü are spelled out, so an upper-case Ä becomes "ae" only after
  // put_lowered has turned it into ä.
  switch (c) {
    case U'ß': return pair('s', 's');
    case U'ä': return pair('a', 'e');
    case U'ö': return pair('o', 'e');
    case U'ü': return pair('u', 'e');
    default: return put_utf8(out, c);
  }
}

// The full lower-case mapping of one code point on its own, so no context rule
// (final sigma) and no locale rule applies; one character may give up to three.
char* put_lowered(char* out, char32_t c) {
  UChar source[2];
  int32_t source_length = 0;
  // The code point becomes the one or two UTF-16 units that u_strToLower takes; the empty locale
  // name keeps locale-specific rules out.
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  UChar lowered[8];
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = u_strToLower(lowered, 8, source, source_length, "", &error);
  // On any ICU failure, such as a result longer than 8 units, the character is written folded but
  // not lowered.
  if (U_FAILURE(error)) return put_folded(out, c);
  for (int32_t i = 0; i < length;) {
    UChar32 lower;
    // İ (U+0130) lowers to i and U+0307, written as 'i' followed by 0xCC 0x87.
    U16_NEXT(lowered, i, length, lower);
    out = put_folded(out, static_cast<char32_t>(lower));
  }
  return out;
}

// Lower-casing through ICU costs far more than the scan itself; a document uses few
// distinct characters outside ASCII, so each one is mapped once per text.
class LoweredCache {
 public:
  char* put(char* out, char32_t c) {
    // There are 64 direct-mapped slots chosen by c % 64; two characters with the same remainder
    // evict each other and are simply lowered again.
    Entry& entry = entries_[c % entries_.size()];
    if (entry.key != c) {
      entry.key = c;
      entry.length = static_cast<std::uint8_t>(put_lowered(entry.bytes.data(), c) - entry.bytes.data());
    }
    std::memcpy(out, entry.bytes.data(), entry.length);
    return out + entry.length;
  }

 private:
  struct Entry {
    // Not a code point, so an unused slot never matches.
    char32_t key = 0xFFFFFFFF;
    std::uint8_t length = 0;
    std::array<char, 12> bytes{};  // at most three characters
  };
  std::array<Entry, 64> entries_{};
};

// Builds a string of at most `bound` bytes by writing straight into its buffer.
template <class Write>
std::string build_text(std::size_t bound, Write write) {
  std::string out;
  // resize_and_overwrite hands out bound bytes and then cuts the string to the count that write
  // returns; write must never go past bound.
  out.resize_and_overwrite(bound, [&](char* buffer, std::size_t) {
    return static_cast<std::size_t>(write(buffer) - buffer);
  });
  return out;
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return is_word_char(static_cast<unsigned char>(c));
  auto uc = static_cast<UChar32>(c);
  // Outside ASCII, a character counts if it has the Alphabetic property or a numeric general
  // category (Nd, Nl or No).
  return u_hasBinaryProperty(uc, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(uc) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

template <class Phrase>
bool contains_any(std::string_view text_word_form, std::span<const Phrase> phrases) {
  // Patterns are built anew on every call, and a phrase whose word_pattern is empty is left out,
  // so it never matches.
  std::vector<std::string> patterns;
  for (const auto& phrase : phrases)
    if (auto pattern = word_pattern(phrase)) patterns.push_back(std::move(*pattern));
  return any_needle(make_needle_scan(std::move(patterns)), text_word_form);
}

template <class Marker>
MarkerNeedles needles_of(std::span<const Marker> markers) {
  std::vector<std::string> plain, joined;
  for (const auto& marker : markers) {
    auto pattern = marker_pattern(marker);
    // A marker with an empty plain form also has an empty joined form, so it adds to neither scan.
    if (!pattern.plain.empty()) plain.push_back(std::move(pattern.plain));
    if (!pattern.joined.empty()) joined.push_back(std::move(pattern.joined));
  }
  return {make_needle_scan(std::move(plain)), make_needle_scan(std::move(joined))};
}

bool any_marker_in(const MarkerNeedles& needles, std::string_view normal, std::string_view blank_free) {
  // The blank-free text is scanned only when the plain scan finds nothing.
  return any_needle(needles.plain, normal) || any_needle(needles.joined, blank_free);
}

bool is_phone_text_char(std::string_view text, std::size_t at, std::size_t& length) {
  auto c = static_cast<unsigned char>(text[at]);
  length = 1;
  if (is_digit_byte(c)) return true;
  switch (c) {
    case ' ': case '+': case '-': case '/': case '(': case ')': case '.': return true;
    // 0xC2 0xA0 is U+00A0 in UTF-8; 0xC2 followed by any other byte ends the run.
    case 0xC2:
      // The no-break space U+00A0.
      if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xA0) {
        length = 2;
        return true;
      }
      return false;
    default: return false;
  }
}

// Calls `finish` with every run of phone characters that holds a digit (a run
// without digits adds nothing).
template <class Finish>
void for_each_phone_token(std::string_view text, Finish finish) {
  std::size_t at = 0, start = 0;
  bool digits = false;
  while (at < text.size()) {
    std::size_t length = 1;
    if (is_phone_text_char(text, at, length)) {
      digits = digits || is_digit_byte(static_cast<unsigned char>(text[at]));
      at += length;
      continue;
    }
    if (digits) finish(text.substr(start, at - start));
    digits = false;
    // The byte that ended the run is skipped, and each continuation byte of a multibyte character
    // ends an empty run that adds nothing.
    start = ++at;
  }
  if (digits) finish(text.substr(start));
}

// The token's digits once every "(0)" is taken out.
std::string token_digits(std::string_view token) {
  std::string digits;
  for (std::size_t at = 0; at < token.size();) {
    // substr clips at the end of the token, so a short tail simply fails the compare; for example
    // "+49 (0) 30 1234567" gives "49301234567".
    if (token.substr(at, 3) == "(0)") {
      at += 3;
      continue;
    }
    if (is_digit_byte(static_cast<unsigned char>(token[at]))) digits.push_back(token[at]);
    ++at;
  }
  return digits;
}

// The normal form written into a buffer of `bound` bytes; none when it would not fit.
// Before each character outside ASCII there must be room for it (12 bytes at most)
// and for every byte still to come as ASCII (one byte each).
std::optional<std::string> normalize_into(std::string_view text, std::size_t bound) {
  constexpr std::size_t MOST_PER_CHARACTER = 12;
  bool fits = true;
  std::string normal = build_text(bound, [&](char* const begin) {
    char* const end = begin + bound;
    char* out = begin;
    LoweredCache lowered;
    bool blank = true;
    std::size_t at = 0;
    while (at < text.size()) {
      auto byte = static_cast<unsigned char>(text[at]);
      if (byte < 0x80) {
        ++at;
        if (is_ascii_space(byte)) {
          if (!blank) *out++ = ' ';
          blank = true;
        } else {
          *out++ = ASCII_LOWER[byte];
          blank = false;
        }
        continue;
      }
      // Room for this character's at most 12 bytes plus one byte for each remaining input byte
      // covers everything written up to the next check, so ASCII bytes need no check of their own;
      // failing the test abandons the whole attempt.
      if (static_cast<std::size_t>(end - out) < MOST_PER_CHARACTER + (text.size() - at)) {
        fits = false;
        return out;
      }
      char32_t c = next_code_point(text, at);
      // A soft hyphen is dropped without changing blank, so the letters on either side join up.
      if (c == SOFT_HYPHEN) continue;
      if (is_white_space(c)) {
        if (!blank) *out++ = ' ';
        blank = true;
        continue;
      }
      out = lowered.put(out, c);
      blank = false;
    }
    // A blank is written only after a non-blank character, so none can lead and at most one
    // trailing blank needs removing.
    if (out != begin && out[-1] == ' ') --out;
    return out;
  });
  if (!fits) return std::nullopt;
  return normal;
}

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = lossy_utf8(text);
    text = repaired;
  }
  // Real text grows by at most half (İ, two bytes, becomes i and a combining dot,
  // three). Should a mapping ever grow more, the text is written again into room
  // for the most any character can become: 12 bytes for at least 2.
  if (auto normal = normalize_into(text, text.size() + text.size() / 2 + 16)) return std::move(*normal);
  // For a 100-byte text the first bound is 100 + 50 + 16 = 166 bytes, and this second one is 100 *
  // 6 + 16 = 616.
  return std::move(*normalize_into(text, text.size() * 6 + 16));
}

std::string word_form(std::string_view text) { return word_form_of_normal(normalize_text(text)); }

std::string word_form_of_normal(std::string_view normal) {
  // The two extra bytes cover the leading and the trailing blank. Every byte outside ASCII letters
  // and digits counts as a separator, including each byte of a multibyte character, so "e-ticket
  // café" gives " e ticket caf ".
  return build_text(normal.size() + 2, [&](char* out) {
    *out++ = ' ';
    bool blank = true;
    for (unsigned char c : normal) {
      if (is_word_char(c)) {
        *out++ = static_cast<char>(c);
        blank = false;
      } else if (!blank) {
        *out++ = ' ';
        blank = true;
      }
    }
    if (!blank) *out++ = ' ';
    return out;
  });
}

std::string blank_free_text(std::string_view normal) {
  // The text only loses bytes, so its own size bounds the output; non-ASCII characters are copied
  // whole unless they are white space.
  return build_text(normal.size(), [&](char* out) {
    std::size_t at = 0;
    while (at < normal.size()) {
      auto byte = static_cast<unsigned char>(normal[at]);
      if (byte < 0x80) {
        ++at;
        if (!is_ascii_space(byte)) *out++ = static_cast<char>(byte);
        continue;
      }
      std::size_t start = at;
      if (!is_white_space(next_code_point(normal, at))) {
        std::memcpy(out, normal.data() + start, at - start);
        out += at - start;
      }
    }
    return out;
  });
}

bool contains_word(std::string_view text_word_form, std::string_view phrase) {
  auto pattern = word_pattern(phrase);
  // The pattern begins with a blank, so " flug" matches in " flugzeug " but not in " abflug ".
  return pattern && contains_text(text_word_form, *pattern);
}

bool contains_any_word(std::string_view text_word_form, std::span<const std::string_view> phrases) {
  return contains_any(text_word_form, phrases);
}

bool contains_any_word(std::string_view text_word_form, std::span<const std::string> phrases) {
  return contains_any(text_word_form, phrases);
}

std::optional<std::string> word_pattern(std::string_view phrase) {
  std::string pattern = word_form(phrase);
  // "Flug" gives " flug " and then " flug", with 4 characters after the blank; "ab" gives " ab", 2
  // < 3, so no pattern; an empty phrase gives " ", which keeps its blank and counts 0.
  if (pattern.size() > 1 && pattern.back() == ' ') pattern.pop_back();
  // The word form is ASCII: its bytes are its characters.
  if (pattern.size() - 1 < 3) return std::nullopt;
  return pattern;
}

bool contains_marker(std::string_view normal, std::string_view blank_free, std::string_view marker) {
  auto pattern = marker_pattern(marker);
  if (pattern.plain.empty()) return false;
  return contains_text(normal, pattern.plain) || (!pattern.joined.empty() && contains_text(blank_free, pattern.joined));
}

MarkerPattern marker_pattern(std::string_view marker) {
  std::string normal = normalize_text(marker);
  // A marker that is too short gets an empty plain form, which contains_marker and needles_of
  // treat as no marker at all.
  if (code_points(normal) < 3) return {};
  std::string joined = blank_free_text(normal);
  // A joined form under 6 characters is dropped, which leaves only the plain test.
  if (code_points(joined) < 6) joined.clear();
  return {std::move(normal), std::move(joined)};
}

bool contains_any_marker(std::string_view normal, std::string_view blank_free,
                         std::span<const std::string_view> markers) {
  // Both scans are built again on every call.
  return any_marker_in(marker_needles(markers), normal, blank_free);
}

bool contains_any_marker(std::string_view normal, std::string_view blank_free, std::span<const std::string> markers) {
  return any_marker_in(marker_needles(markers), normal, blank_free);
}

MarkerNeedles marker_needles(std::span<const std::string_view> markers) { return needles_of(markers); }

MarkerNeedles marker_needles(std::span<const std::string> markers) { return needles_of(markers); }

bool not_bank_word(std::string_view word) {
  // Comparing word forms means case, the spelling of ß and umlauts, and punctuation make no
  // difference; each BANK_WORDS entry is converted again on every call.
  std::string form = word_form(word);
  for (const auto& weak : BANK_WORDS)
    if (form == word_form(weak.word)) return false;
  return true;
}

std::vector<std::string_view> alnum_words(std::string_view normal) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  for (auto word = next_alnum_word(normal, at); !word.empty(); word = next_alnum_word(normal, at))
    words.push_back(word);
  return words;
}

std::string_view next_alnum_word(std::string_view normal, std::size_t& at) {
  // start == normal.size() means no word has begun yet.
  std::size_t start = normal.size();
  while (at < normal.size()) {
    std::size_t here = at;
    auto byte = static_cast<unsigned char>(normal[at]);
    bool alnum;
    if (byte < 0x80) {
      ++at;
      alnum = is_word_char(byte);
    } else {
      alnum = is_alnum(next_code_point(normal, at));
    }
    if (alnum && start == normal.size()) {
      start = here;
    } else if (!alnum && start != normal.size()) {
      // at is already past the separator, so the next call resumes after it: "a-b" gives "a" with
      // at at 2, then "b".
      return normal.substr(start, here - start);
    }
  }
  // The view is empty only when no alphanumeric character is left; a word that runs to the end is
  // returned whole.
  return start == normal.size() ? std::string_view{} : normal.substr(start);
}

std::vector<std::string> phone_numbers(std::string_view text) {
  std::vector<std::string> numbers;
  for_each_phone_token(text, [&](std::string_view token) { finish_phone_token(token, numbers); });
  return numbers;
}

void finish_phone_token(std::string_view token, std::vector<std::string>& numbers) {
  std::string digits = token_digits(token);
  // A token with fewer than 6 digits adds nothing.
  if (digits.size() < 6) return;
  numbers.push_back(national_number(digits));
  numbers.push_back(std::move(digits));
}

std::string phone_number_text(std::string_view text) {
  std::string joined;
  for_each_phone_token(text, [&](std::string_view token) {
    std::string digits = token_digits(token);
    if (digits.size() < 6) return;
    joined += national_number(digits);
    joined += ' ';
    joined += digits;
    joined += ' ';
  });
  return joined;
}

std::string national_number(std::string_view digits) {
  // "0049" is removed from numbers of 4 digits or more, but a bare "49" only from numbers of 10
  // digits or more: "49301234567" gives "301234567", while "0301234567" loses only its leading
  // zero.
  if (digits.size() > 3 && digits.starts_with("0049")) {
    digits.remove_prefix(4);
  } else if (digits.size() > 9 && digits.starts_with("49")) {
    digits.remove_prefix(2);
  }
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return std::string(digits);
}

bool contains_text(std::string_view haystack, std::string_view needle) {
  // An empty needle counts as found, and memmem is called only when the needle fits in the
  // haystack.
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace brelvano
