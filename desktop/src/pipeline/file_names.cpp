/*
 * Sorts file names into the booking program's exports and list files, with export winning. An
 * export carries an order token "##V" plus 1 to 12 digits plus "##", or " Auftrag " after a dash,
 * followed by a number and an export tail. A list file has a keyword from LIST_WORDS in its
 * normalised name or a digit stamp. The helpers cut ".pdf" without regard to case, split off a
 * leading order number and strip copy suffixes.
 */
#include "pipeline/file_names.hpp"

#include <unicode/uchar.h>

#include "pipeline/keywords.hpp"
#include "pipeline/normalize.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

// Longest order number split_order_number accepts.
constexpr std::size_t MAX_ORDER_DIGITS = 12;
// Limit in code points for a name in parentheses, as in "x.pdf (Kopie).pdf".
constexpr std::size_t MAX_NAME_LENGTH = 40;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 4 digits, "-", 2 digits, "-", 2 digits, "-", 6 digits.
bool has_date_time_stamp(std::string_view name) {
  // The shape may stand anywhere in the name; "a 1234-56-78-901234.pdf" fits.
  constexpr std::string_view shape = "dddd-dd-dd-dddddd";
  if (name.size() < shape.size()) return false;
  for (std::size_t start = 0; start + shape.size() <= name.size(); ++start) {
    bool fits = true;
    for (std::size_t k = 0; k < shape.size() && fits; ++k)
      fits = shape[k] == 'd' ? is_digit(name[start + k]) : name[start + k] == '-';
    if (fits) return true;
  }
  return false;
}

bool has_order_token(std::string_view name) {
  // The search resumes one byte after each hit, so a later "##V" is still tried; "##V12##" fits,
  // "##V##" and "##V12#" do not.
  for (auto at = name.find("##V"); at != std::string_view::npos; at = name.find("##V", at + 1)) {
    auto rest = split_order_number(name.substr(at + 3));
    if (rest && rest->starts_with("##")) return true;
  }
  return false;
}

std::string_view trim_blanks_end(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view trim_blanks_start(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

bool is_export_tail(std::string_view tail) {
  if (trim_blanks_start(tail).starts_with('-')) return true;
  // True when the tail is exactly ".pdf" in any case, since cutting it leaves the empty view.
  if (cut_pdf_ending(tail) == std::string_view{}) return true;
  auto stem = export_stem(tail);
  return stem && stem->empty();
}

bool has_order_phrase(std::string_view name) {
  constexpr std::string_view phrase = " Auftrag ";
  for (auto at = name.find(phrase); at != std::string_view::npos; at = name.find(phrase, at + 1)) {
    // Only a phrase with a dash before it counts, trailing blanks ignored; "Reise - Auftrag
    // 4711.pdf" fits.
    if (!trim_blanks_end(name.substr(0, at)).ends_with('-')) continue;
    auto tail = split_order_number(name.substr(at + phrase.size()));
    if (tail && is_export_tail(*tail)) return true;
  }
  return false;
}

}  // namespace

std::string display_file_name(const std::filesystem::path& path) {
  std::string name = file_name_string(path);
  // An empty name shows as UNNAMED_DOCUMENT.
  return name.empty() ? std::string(UNNAMED_DOCUMENT) : name;
}

bool is_list_file_name(std::string_view name) {
  // Tested first, so an export name never counts as a list file.
  if (is_export_file_name(name)) return false;
  std::string normal = normalize_text(name);
  for (auto word : LIST_WORDS)
    if (contains_text(normal, word)) return true;
  return has_date_time_stamp(name);
}

bool is_export_file_name(std::string_view name) { return has_order_token(name) || has_order_phrase(name); }

// Trace for "a.pdf (Kopie)-2.pdf": the ending is cut, "-2" is dropped, no second ".pdf" is found,
// the ")" is removed, the name "Kopie" passes, and "a.pdf" cuts to the stem "a".
std::optional<std::string_view> export_stem(std::string_view text) {
  auto rest = cut_pdf_ending(text);
  if (!rest) return std::nullopt;
  std::string_view s = *rest;

  std::size_t digits = 0;
  while (digits < s.size() && is_digit(s[s.size() - 1 - digits])) ++digits;
  // The counter is dropped only when something stands before its dash; "-7" alone stays.
  if (digits >= 1 && digits <= 3 && digits < s.size() && s[s.size() - 1 - digits] == '-')
    s.remove_suffix(digits + 1);

  if (auto stem = cut_pdf_ending(s)) return stem;
  if (!s.ends_with(')')) return std::nullopt;
  s.remove_suffix(1);
  auto open = s.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view name = s.substr(open + 2);
  if (name.empty() || code_points(name) > MAX_NAME_LENGTH || !is_name_text(name)) return std::nullopt;
  return cut_pdf_ending(s.substr(0, open));
}

std::optional<std::string_view> split_order_number(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && is_digit(text[digits])) ++digits;
  if (digits == 0 || digits > MAX_ORDER_DIGITS) return std::nullopt;
  return text.substr(digits);
}

std::optional<std::string_view> cut_pdf_ending(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  std::string_view ending = text.substr(text.size() - 4);
  // Only ASCII letters are folded.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  if (ending[0] != '.' || lower(ending[1]) != 'p' || lower(ending[2]) != 'd' || lower(ending[3]) != 'f')
    return std::nullopt;
  return text.substr(0, text.size() - 4);
}

bool is_name_text(std::string_view text) {
  // next_code_point then walks valid UTF-8. Spaces and dashes pass, and every other code point
  // must be a letter, so "Kopie 2" fails.
  std::string valid = lossy_utf8(text);
  std::size_t at = 0;
  while (at < valid.size()) {
    char32_t c = next_code_point(valid, at);
    if (c == ' ' || c == '-') continue;
    if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) == 0) return false;
  }
  return true;
}

}  // namespace brelvano
