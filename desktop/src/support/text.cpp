/*
 * Provides UTF-8 validation and repair, code point decoding and counting, white-space trimming and
 * splitting, ASCII folding for the log, path text, id checks, UTF-16 conversion and Unicode
 * lower-casing through ICU. valid_sequence holds the one rule for well-formed UTF-8 and is shared
 * by is_valid_utf8 and lossy_utf8. Most other helpers decode with next_code_point and expect valid
 * input, so outside text is passed through lossy_utf8 first, as fold_to_ascii does.
 */
#include "support/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace brelvano {
namespace {

// Length of the valid UTF-8 sequence starting at `at`, or 0 with `bad` set to the
// length of the maximal invalid prefix to replace.
std::size_t valid_sequence(std::string_view s, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // lo and hi bound only the second byte. E0 needs A0 or more to rule out overlong forms, ED
  // allows at most 9F to rule out surrogates, and F0 needs at least 90 while F4 allows at most 8F,
  // which keeps values within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms and F5 and above are never valid, so they reach the
  // final else with bad 1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Running out of input after k-1 good continuation bytes makes those k bytes one invalid
    // prefix; E2 82 at the end of the text gives bad 2, which becomes one U+FFFD.
    if (at + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char b = byte(at + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // A wrong byte at position k ends the bad prefix just before it, so that byte is examined
    // again as a new start; E2 41 gives bad 1, and the 41 is kept.
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  // Valid input is copied unchanged, with no second pass through the repair loop.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad = 0;
    std::size_t len = valid_sequence(bytes, at, bad);
    if (len) {
      out.append(bytes.substr(at, len));
      at += len;
    } else {
      // One U+FFFD is written per maximal invalid prefix, so FF FE gives two replacements.
      out.append("\xEF\xBF\xBD");
      at += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Long texts are mostly ASCII: pass over it eight bytes at a time.
    std::uint64_t block;
    while (at + sizeof block <= bytes.size()) {
      std::memcpy(&block, bytes.data() + at, sizeof block);
      // A byte with its top bit set ends the fast pass, and the byte-by-byte step below takes over
      // from there.
      if (block & 0x8080808080808080u) break;
      at += sizeof block;
    }
    if (at >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = valid_sequence(bytes, at, bad);
    if (!len) return false;
    at += len;
  }
  return true;
}

// The lead byte alone sets the length: F0 and above take three more bytes, E0 and above two, any
// other non-ASCII byte one. For example, C3 A4 gives (0x03 << 6) | 0x24 = 0xE4.
char32_t next_code_point(std::string_view s, std::size_t& at) {
  auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra && at + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  at += static_cast<std::size_t>(extra) + 1;
  return cp;
}

std::size_t code_points(std::string_view utf8) {
  std::size_t count = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), one per code point in valid
  // text; "aä" (61 C3 A4) counts 2.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  std::size_t at = 0;
  while (count > 0 && at < utf8.size()) {
    next_code_point(utf8, at);
    --count;
  }
  // When the text has fewer code points than asked, the whole text is returned.
  return utf8.substr(0, at);
}

std::string_view cut_at_char_boundary(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  std::size_t length = max_bytes;
  while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  return utf8.substr(0, length);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_space(std::string_view utf8) {
  // end is the byte just after the last non-space code point seen, so trailing space drops out in
  // one pass; text that is empty or all space gives an empty view.
  std::size_t begin = 0, end = 0, at = 0;
  bool seen = false;
  while (at < utf8.size()) {
    std::size_t start = at;
    char32_t c = next_code_point(utf8, at);
    if (!is_white_space(c)) {
      if (!seen) begin = start;
      seen = true;
      end = at;
    }
  }
  return seen ? utf8.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_space(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0, piece_start = 0;
  bool in_piece = false;
  while (at < utf8.size()) {
    std::size_t start = at;
    char32_t c = next_code_point(utf8, at);
    if (is_white_space(c)) {
      // A piece ends at the first space after it, and runs of space add nothing.
      if (in_piece) pieces.push_back(utf8.substr(piece_start, start - piece_start));
      in_piece = false;
    } else if (!in_piece) {
      piece_start = start;
      in_piece = true;
    }
  }
  // The last piece has no space after it, so it is added here.
  if (in_piece) pieces.push_back(utf8.substr(piece_start));
  return pieces;
}

std::string fold_to_ascii(std::string_view utf8) {
  bool ascii = true;
  // Pure ASCII is returned unchanged; otherwise bad bytes are first replaced, so next_code_point
  // only ever sees valid UTF-8.
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) return std::string(utf8);
  std::string valid = lossy_utf8(utf8);
  std::string out;
  out.reserve(utf8.size() + 8);
  std::size_t at = 0;
  while (at < valid.size()) {
    char32_t c = next_code_point(valid, at);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Each mapped code point becomes one or more ASCII characters. "Größe" becomes "Groesse", and
    // a U+FFFD that stood for a bad byte becomes "?".
    switch (c) {
      case 0x00A0: out += ' '; break;
      case 0x00AB: case 0x00BB: case 0x201C: case 0x201D: case 0x201E: out += '"'; break;
      case 0x00C4: out += "Ae"; break;
      case 0x00D6: out += "Oe"; break;
      case 0x00DC: out += "Ue"; break;
      case 0x00DF: out += "ss"; break;
      case 0x00E4: out += "ae"; break;
      case 0x00F6: out += "oe"; break;
      case 0x00FC: out += "ue"; break;
      case 0x2013: case 0x2014: out += '-'; break;
      case 0x2018: case 0x2019: case 0x201A: out += '\''; break;
      case 0x2026: out += "..."; break;
      default: out += '?';
    }
  }
  return out;
}

// The native bytes are repaired, so the result is always valid UTF-8.
std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto key = [](const std::filesystem::path& p) {
    std::string text = lossy_utf8(p.native());
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return key(a) == key(b);
}

std::string file_name_string(const std::filesystem::path& path) {
  // Trailing separators and "." components do not end a name; ".." has none.
  std::string_view text = path.native();
  // The loop strips slashes and "/." suffixes in turn: "a/b/./" becomes "a/b", whose name is "b".
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    if (text.ends_with("/.")) {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  auto slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // ".", ".." and the root have no name, and an empty path also gives empty text.
  if (last == "." || last == ".." || last == "/") return {};
  return lossy_utf8(last);
}

bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

namespace {

// Picks the 1- to 4-byte form by range and spreads the bits across the bytes; U+00E4 gives C3 A4.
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

}  // namespace

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = utf16[i];
    // A high surrogate followed by a low one combines into one code point: D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    char32_t c = next_code_point(utf8, at);
    // A code point above U+FFFF splits into a surrogate pair, the reverse of the combination in
    // utf16_to_utf8.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string lower_case(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  std::string out;
  // Pure ASCII is lowered by adding 32 to A to Z, without calling ICU.
  if (ascii) {
    out.reserve(utf8.size());
    for (char c : utf8) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  std::u16string source = utf8_to_utf16(utf8);
  // Sixteen spare units leave room for growth; on overflow ICU reports the length it needs, and
  // the loop retries with exactly that size.
  std::u16string lowered(source.size() + 16, u'\0');
  for (;;) {
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                                  reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                                  "", &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      lowered.resize(static_cast<std::size_t>(length));
      continue;
    }
    // On any other ICU failure, the input is returned unchanged.
    if (U_FAILURE(error)) return std::string(utf8);
    lowered.resize(static_cast<std::size_t>(length));
    return utf16_to_utf8(lowered);
  }
}

bool is_alphanumeric(char32_t c) {
  auto uc = static_cast<UChar32>(c);
  // The Alphabetic property covers letters and some marks. The three number categories add decimal
  // digits of every script, letter numbers such as Roman numerals, and other numbers such as
  // fractions and superscripts.
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(uc);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace brelvano
