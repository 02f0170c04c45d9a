#include "pipeline/recognize.hpp"

#include <algorithm>
#include <unordered_set>

#include "app/settings.hpp"
#include "pipeline/keywords.hpp"
#include "pipeline/normalize.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_order_number(std::string_view word) {
  return word.size() >= 3 && word.size() <= 12 && std::all_of(word.begin(), word.end(), is_digit);
}

std::size_t count_order_markers_of_normal(std::string_view normal) {
  auto words = alnum_words(normal);
  std::unordered_set<std::string_view> numbers;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!words[i].starts_with("auftrag") && !words[i].starts_with("vorgang")) continue;
    // Only the next word and the one after it: "Auftrag Nr. 123456" counts,
    // "Auftrag vom 12.05.2024" does not.
    for (std::size_t j = i + 1; j <= i + 2 && j < words.size(); ++j) {
      if (is_order_number(words[j])) {
        numbers.insert(words[j]);
        break;
      }
    }
  }
  return numbers.size();
}

std::optional<PaperworkKind> paperwork_kind_of(std::string_view normal, std::string_view words,
                                               const std::vector<std::string>& non_travel, bool trusted) {
  for (const auto& category : PAPERWORK_WORDS)
    if (contains_any_word(words, category.words)) return category.kind;
  for (const auto& word : non_travel)
    if (not_bank_word(word) && contains_word(words, word)) return PaperworkKind::other;

  std::optional<PaperworkKind> first;
  int matched = 0;
  for (const auto& weak : BANK_WORDS) {
    if (!contains_word(words, weak.word)) continue;
    if (matched++ == 0) first = weak.kind;
  }
  if (matched != 1) return first;
  // A single weak word appears in travel documents too (a booking's "Bilanz" of
  // payments); it only counts where nothing speaks for a booking.
  if (trusted) return std::nullopt;
  std::size_t orders = count_order_markers_of_normal(normal);
  if (orders >= 1 && orders <= 3) return std::nullopt;
  if (contains_any_word(words, TRAVEL_TITLES)) return std::nullopt;
  return first;
}

bool is_phone_id_char(char c) {
  return is_digit(c) || c == ' ' || c == '+' || c == '-' || c == '/' || c == '(' || c == ')' || c == '.';
}

// The forms of a document text an identifier is looked up in; the word list and the
// phone numbers are made only when an identifier needs them.
struct IdentifierForms {
  std::string_view raw;
  std::string_view normal;
  std::string_view blank_free;
  std::optional<std::vector<std::string_view>> words;
  std::optional<std::vector<std::string>> phones;

  const std::vector<std::string_view>& alnum() {
    if (!words) words = alnum_words(normal);
    return *words;
  }
  const std::vector<std::string>& phone_list() {
    if (!phones) phones = phone_numbers(raw);
    return *phones;
  }
};

bool identifier_matches(std::string_view identifier, IdentifierForms& forms) {
  std::string_view id = trim_space(identifier);
  if (code_points(id) < 3) return false;
  bool number = std::all_of(id.begin(), id.end(), is_phone_id_char) && std::any_of(id.begin(), id.end(), is_digit);
  if (!number) return contains_marker(forms.normal, forms.blank_free, id);
  if (std::all_of(id.begin(), id.end(), is_digit) && id.size() < 8) {
    // A short customer number must stand as a word of its own.
    const auto& words = forms.alnum();
    return std::find(words.begin(), words.end(), id) != words.end();
  }
  std::string digits;
  std::copy_if(id.begin(), id.end(), std::back_inserter(digits), is_digit);
  std::string national = national_number(digits);
  if (national.size() < 6) return false;
  const auto& phones = forms.phone_list();
  return std::any_of(phones.begin(), phones.end(),
                     [&](const std::string& phone) { return contains_text(phone, national); });
}

template <class Markers>
bool any_marker(std::string_view normal, std::string_view blank_free, const Markers& markers) {
  return std::any_of(std::begin(markers), std::end(markers),
                     [&](const auto& marker) { return contains_marker(normal, blank_free, marker); });
}

}  // namespace

std::size_t count_order_markers(std::string_view text) {
  return count_order_markers_of_normal(normalize_text(text));
}

std::optional<PaperworkKind> paperwork_kind(std::string_view text, const std::vector<std::string>& non_travel,
                                            bool trusted) {
  std::string normal = normalize_text(text);
  return paperwork_kind_of(normal, word_form_of_normal(normal), non_travel, trusted);
}

TravelScore travel_score(std::string_view text, const RecognitionProfile& profile) {
  std::string normal = normalize_text(text);
  std::string blank_free = blank_free_text(normal);
  std::string words = word_form_of_normal(normal);
  TravelScore score = 0;

  bool marker = profile.booking.empty() ? any_marker(normal, blank_free, BOOKING_MARKERS)
                                        : any_marker(normal, blank_free, profile.booking);
  if (marker) score |= SCORE_BOOKING_MARKER;

  IdentifierForms forms{text, normal, blank_free, std::nullopt, std::nullopt};
  if (std::any_of(profile.agency.begin(), profile.agency.end(),
                  [&](const std::string& id) { return identifier_matches(id, forms); }))
    score |= SCORE_AGENCY;

  bool keyword = profile.travel.empty() ? contains_any_word(words, std::span<const std::string_view>(TRAVEL_KEYWORDS))
                                        : contains_any_word(words, std::span<const std::string>(profile.travel));
  if (keyword) score |= SCORE_TRAVEL_KEYWORD;

  if (paperwork_kind_of(normal, words, profile.non_travel, false)) score |= SCORE_PAPERWORK;
  return score;
}

RecognitionProfile recognition_profile(const Settings& settings) {
  const Markers& markers = settings.markers;
  return {markers.booking, markers.agency, markers.travel, markers.non_travel};
}

bool is_travel_document(TravelScore score) {
  constexpr TravelScore mask = SCORE_BOOKING_MARKER | SCORE_TRAVEL_KEYWORD | SCORE_PAPERWORK;
  return (score & mask) == (SCORE_BOOKING_MARKER | SCORE_TRAVEL_KEYWORD);
}

std::optional<SkipReason> score_refusal(TravelScore score, FolderOrigin origin) {
  constexpr TravelScore both = SCORE_BOOKING_MARKER | SCORE_TRAVEL_KEYWORD;
  if ((score & both) != both) return SkipReason::not_travel;
  bool tied = (score & SCORE_AGENCY) != 0 || origin == FolderOrigin::myjack_temp;
  if ((score & SCORE_PAPERWORK) == 0 && tied) return std::nullopt;
  return SkipReason::other_agency;
}

std::optional<TextRefusal> judge_extracted_text(std::string_view text, const RecognitionProfile& profile,
                                                FolderOrigin origin, bool trusted) {
  if (count_order_markers(text) >= 4) return TextRefusal{SkipReason::list, std::nullopt};
  if (auto kind = paperwork_kind(text, profile.non_travel, trusted)) return TextRefusal{SkipReason::paperwork, kind};
  if (trusted) return std::nullopt;
  if (trim_space(text).empty()) return TextRefusal{SkipReason::unreadable, std::nullopt};
  if (auto reason = score_refusal(travel_score(text, profile), origin)) return TextRefusal{*reason, std::nullopt};
  return std::nullopt;
}

}  // namespace brelvano
