#include "pipeline/normalize.hpp"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "pipeline/keywords.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

constexpr char32_t SOFT_HYPHEN = 0x00AD;

bool is_ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }
bool is_word_char(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One lower-cased character as written into the normal form.
void append_folded(std::string& out, char32_t c) {
  switch (c) {
    case U'ß': out += "ss"; return;
    case U'ä': out += "ae"; return;
    case U'ö': out += "oe"; return;
    case U'ü': out += "ue"; return;
    default: append_utf8(out, c);
  }
}

// The full lower-case mapping of one code point on its own, so no context rule
// (final sigma) and no locale rule applies; one character may give up to three.
void append_lowered(std::string& out, char32_t c) {
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  UChar lowered[8];
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = u_strToLower(lowered, 8, source, source_length, "", &error);
  if (U_FAILURE(error)) {
    append_folded(out, c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 lower;
    U16_NEXT(lowered, i, length, lower);
    append_folded(out, static_cast<char32_t>(lower));
  }
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return is_word_char(static_cast<unsigned char>(c));
  auto uc = static_cast<UChar32>(c);
  return u_hasBinaryProperty(uc, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(uc) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// The phrase as it must appear in a word form: its word form without the closing
// blank; empty when it is too short to ever match.
std::string phrase_pattern(std::string_view phrase) {
  std::string pattern = word_form(phrase);
  if (pattern.size() > 1 && pattern.back() == ' ') pattern.pop_back();
  if (pattern.size() - 1 < 3) return {};
  return pattern;
}

template <class Phrase>
bool contains_any(std::string_view text_word_form, std::span<const Phrase> phrases) {
  for (const auto& phrase : phrases)
    if (contains_word(text_word_form, phrase)) return true;
  return false;
}

bool is_phone_text_char(std::string_view text, std::size_t at, std::size_t& length) {
  auto c = static_cast<unsigned char>(text[at]);
  length = 1;
  if (is_digit(c)) return true;
  switch (c) {
    case ' ': case '+': case '-': case '/': case '(': case ')': case '.': return true;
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

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = lossy_utf8(text);
    text = repaired;
  }
  std::string out;
  out.reserve(text.size());
  bool blank = true;
  std::size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      if (is_ascii_space(byte)) {
        if (!blank) out.push_back(' ');
        blank = true;
      } else {
        out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
        blank = false;
      }
      continue;
    }
    char32_t c = next_code_point(text, at);
    if (c == SOFT_HYPHEN) continue;
    if (is_white_space(c)) {
      if (!blank) out.push_back(' ');
      blank = true;
      continue;
    }
    append_lowered(out, c);
    blank = false;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string word_form(std::string_view text) { return word_form_of_normal(normalize_text(text)); }

std::string word_form_of_normal(std::string_view normal) {
  std::string out;
  out.reserve(normal.size() + 2);
  out.push_back(' ');
  bool blank = true;
  for (unsigned char c : normal) {
    if (is_word_char(c)) {
      out.push_back(static_cast<char>(c));
      blank = false;
    } else if (!blank) {
      out.push_back(' ');
      blank = true;
    }
  }
  if (!blank) out.push_back(' ');
  return out;
}

std::string blank_free_text(std::string_view normal) {
  std::string out;
  out.reserve(normal.size());
  std::size_t at = 0;
  while (at < normal.size()) {
    auto byte = static_cast<unsigned char>(normal[at]);
    if (byte < 0x80) {
      ++at;
      if (!is_ascii_space(byte)) out.push_back(static_cast<char>(byte));
      continue;
    }
    std::size_t start = at;
    if (!is_white_space(next_code_point(normal, at))) out.append(normal.substr(start, at - start));
  }
  return out;
}

bool contains_word(std::string_view text_word_form, std::string_view phrase) {
  std::string pattern = phrase_pattern(phrase);
  return !pattern.empty() && contains_text(text_word_form, pattern);
}

bool contains_any_word(std::string_view text_word_form, std::span<const std::string_view> phrases) {
  return contains_any(text_word_form, phrases);
}

bool contains_any_word(std::string_view text_word_form, std::span<const std::string> phrases) {
  return contains_any(text_word_form, phrases);
}

bool contains_marker(std::string_view normal, std::string_view blank_free, std::string_view marker) {
  std::string wanted = normalize_text(marker);
  if (code_points(wanted) < 3) return false;
  if (contains_text(normal, wanted)) return true;
  std::string joined = blank_free_text(wanted);
  return code_points(joined) >= 6 && contains_text(blank_free, joined);
}

bool not_bank_word(std::string_view word) {
  std::string form = word_form(word);
  for (const auto& weak : BANK_WORDS)
    if (form == word_form(weak.word)) return false;
  return true;
}

std::vector<std::string_view> alnum_words(std::string_view normal) {
  std::vector<std::string_view> words;
  std::size_t at = 0, start = 0;
  bool in_word = false;
  while (at < normal.size()) {
    std::size_t here = at;
    bool alnum = is_alnum(next_code_point(normal, at));
    if (alnum && !in_word) {
      start = here;
      in_word = true;
    } else if (!alnum && in_word) {
      words.push_back(normal.substr(start, here - start));
      in_word = false;
    }
  }
  if (in_word) words.push_back(normal.substr(start));
  return words;
}

std::vector<std::string> phone_numbers(std::string_view text) {
  std::vector<std::string> numbers;
  std::size_t at = 0, start = 0;
  while (at < text.size()) {
    std::size_t length = 1;
    if (is_phone_text_char(text, at, length)) {
      at += length;
      continue;
    }
    if (at > start) finish_phone_token(text.substr(start, at - start), numbers);
    at += length;
    start = at;
  }
  finish_phone_token(text.substr(start), numbers);
  return numbers;
}

void finish_phone_token(std::string_view token, std::vector<std::string>& numbers) {
  std::string digits;
  for (std::size_t at = 0; at < token.size();) {
    if (token.substr(at, 3) == "(0)") {
      at += 3;
      continue;
    }
    if (is_digit(static_cast<unsigned char>(token[at]))) digits.push_back(token[at]);
    ++at;
  }
  if (digits.size() < 6) return;
  numbers.push_back(national_number(digits));
  numbers.push_back(std::move(digits));
}

std::string national_number(std::string_view digits) {
  if (digits.size() > 3 && digits.starts_with("0049")) {
    digits.remove_prefix(4);
  } else if (digits.size() > 9 && digits.starts_with("49")) {
    digits.remove_prefix(2);
  }
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return std::string(digits);
}

bool contains_text(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace brelvano
