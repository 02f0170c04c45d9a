/*
 * Reads a PDF's text for a fixed set of signs. It counts order numbers after "auftrag…"/"vorgang…"
 * words and detects office paperwork with one multi-pattern scan. It sets score bits for booking
 * markers, agency identifiers, travel keywords and paperwork. judge_extracted_text applies these
 * checks in a fixed order and returns the first refusal. Each public entry normalizes the text
 * itself. DocumentForms builds the blank-free and phone-number forms only when a check first needs
 * them.
 */
#include "pipeline/recognize.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "app/settings.hpp"
#include "pipeline/keywords.hpp"
#include "pipeline/needle_scan.hpp"
#include "pipeline/normalize.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// Only 3 to 12 ASCII digits: "12" and a 13-digit number are both not order numbers.
bool is_order_number(std::string_view word) {
  return word.size() >= 3 && word.size() <= 12 && std::all_of(word.begin(), word.end(), is_digit_char);
}

bool is_order_marker(std::string_view word) { return word.starts_with("auftrag") || word.starts_with("vorgang"); }

// A word counts right after a marker, or two words after one when the word between is not itself a
// number. Example: in "auftrag 123 456", "123" counts, but "456" does not, because "123" stands
// between. The set makes repeats of one number count once. Markers match as prefixes, so
// "auftragsnummer" counts too.
std::size_t count_order_markers_of_normal(std::string_view normal) {
  // Only the next word and the one after it count: "Auftrag Nr. 123456" names an
  // order, "Auftrag vom 12.05.2024" does not. The last two words are kept.
  std::unordered_set<std::string_view> numbers;
  std::string_view before_last, last;
  std::size_t at = 0;
  for (auto word = next_alnum_word(normal, at); !word.empty(); word = next_alnum_word(normal, at)) {
    if (is_order_number(word) &&
        (is_order_marker(last) || (is_order_marker(before_last) && !is_order_number(last))))
      numbers.insert(word);
    before_last = last;
    last = word;
  }
  return numbers.size();
}

// What each word paperwork_kind looks for stands for.
enum Group : std::uint8_t { CATEGORY = 0, AGENCY_WORD = 4, WEAK_WORD = 5, TITLE = 8, GROUPS = 9 };

std::optional<PaperworkKind> paperwork_kind_of(std::string_view normal, std::string_view words,
                                               const std::vector<std::string>& non_travel, bool trusted) {
  // Every word of every step is found in one pass; the steps then read the hits in
  // their order.
  std::vector<std::string> patterns;
  std::vector<std::uint8_t> groups;
  // A phrase for which word_pattern yields nothing is skipped in both vectors. patterns and groups
  // therefore stay parallel, so found[i] belongs to groups[i].
  auto add = [&](std::string_view phrase, std::size_t group) {
    if (auto pattern = word_pattern(phrase)) {
      patterns.push_back(std::move(*pattern));
      groups.push_back(static_cast<std::uint8_t>(group));
    }
  };
  for (std::size_t c = 0; c < PAPERWORK_WORDS.size(); ++c)
    for (auto word : PAPERWORK_WORDS[c].words) add(word, CATEGORY + c);
  for (const auto& word : non_travel)
    if (not_bank_word(word)) add(word, AGENCY_WORD);
  for (std::size_t k = 0; k < BANK_WORDS.size(); ++k) add(BANK_WORDS[k].word, WEAK_WORD + k);
  for (auto title : TRAVEL_TITLES) add(title, TITLE);
  auto found = find_needles(make_needle_scan(std::move(patterns)), words);
  std::array<bool, GROUPS> hit{};
  // OR-ing makes any one word of a group enough to mark the group as hit.
  for (std::size_t i = 0; i < found.size(); ++i) hit[groups[i]] = hit[groups[i]] || found[i];

  // The first category in PAPERWORK_WORDS order with a hit decides. The agency's own non-travel
  // words only give `other` when no built-in category matched.
  for (std::size_t c = 0; c < PAPERWORK_WORDS.size(); ++c)
    if (hit[CATEGORY + c]) return PAPERWORK_WORDS[c].kind;
  if (hit[AGENCY_WORD]) return PaperworkKind::other;

  // With no weak word hit, first stays empty and nothing is returned. With two or more, the kind
  // of the first listed bank word is returned without the checks below.
  std::optional<PaperworkKind> first;
  int matched = 0;
  for (std::size_t k = 0; k < BANK_WORDS.size(); ++k) {
    if (!hit[WEAK_WORD + k]) continue;
    if (matched++ == 0) first = BANK_WORDS[k].kind;
  }
  if (matched != 1) return first;
  // A single weak word appears in travel documents too; it only counts where
  // nothing speaks for a booking.
  if (trusted) return std::nullopt;
  std::size_t orders = count_order_markers_of_normal(normal);
  // One to three order numbers speak for a booking; none, or four and more, do not spare the text.
  if (orders >= 1 && orders <= 3) return std::nullopt;
  if (hit[TITLE]) return std::nullopt;
  return first;
}

bool is_phone_id_char(char c) {
  return is_digit_char(c) || c == ' ' || c == '+' || c == '-' || c == '/' || c == '(' || c == ')' || c == '.';
}

// The forms of a document text beyond the normal form, each made on first use: a
// booking usually shows its marker in the normal text and never needs the others.
struct DocumentForms {
  std::string_view raw;
  std::string_view normal;
  std::optional<std::string> joined;
  std::optional<std::string> phones;

  std::string_view blank_free() {
    if (!joined) joined = blank_free_text(normal);
    return *joined;
  }
  std::string_view phone_text() {
    if (!phones) phones = phone_number_text(raw);
    return *phones;
  }
};

// The blank-free form is built only when the plain needles miss and joined needles exist.
bool any_marker(DocumentForms& forms, const MarkerNeedles& needles) {
  return any_needle(needles.plain, forms.normal) ||
         (!needles.joined.needles.empty() && any_needle(needles.joined, forms.blank_free()));
}

bool is_word_of(std::string_view normal, std::string_view wanted) {
  std::size_t at = 0;
  for (auto word = next_alnum_word(normal, at); !word.empty(); word = next_alnum_word(normal, at))
    if (word == wanted) return true;
  return false;
}

// There are three paths. An identifier with a letter or without any digit is searched as a marker.
// An all-digit one under 8 digits must be a whole word, so "12345" does not match inside "123456".
// Anything else is reduced to its digits and national number and then looked up in the phone text.
// Identifiers under 3 code points never match.
bool identifier_matches(std::string_view identifier, DocumentForms& forms) {
  std::string_view id = trim_space(identifier);
  if (code_points(id) < 3) return false;
  bool number = std::all_of(id.begin(), id.end(), is_phone_id_char) && std::any_of(id.begin(), id.end(), is_digit_char);
  if (!number) return any_marker(forms, marker_needles(std::array{id}));
  if (std::all_of(id.begin(), id.end(), is_digit_char) && id.size() < 8) {
    // A short customer number must stand as a word of its own.
    return is_word_of(forms.normal, id);
  }
  std::string digits;
  std::copy_if(id.begin(), id.end(), std::back_inserter(digits), is_digit_char);
  std::string national = national_number(digits);
  // Fewer than 6 national digits would match too many phone numbers, so such an identifier counts
  // as no match.
  if (national.size() < 6) return false;
  // Digits only, so a hit never spans two entries of the blank-separated list.
  return contains_text(forms.phone_text(), national);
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
  DocumentForms forms{text, normal, std::nullopt, std::nullopt};
  TravelScore score = 0;

  // Empty lists in the profile fall back to the built-in tables, both for markers and for
  // keywords.
  auto markers = profile.booking.empty() ? marker_needles(BOOKING_MARKERS) : marker_needles(profile.booking);
  bool marker = any_marker(forms, markers);
  if (marker) score |= SCORE_BOOKING_MARKER;

  if (std::any_of(profile.agency.begin(), profile.agency.end(),
                  [&](const std::string& id) { return identifier_matches(id, forms); }))
    score |= SCORE_AGENCY;

  std::string words = word_form_of_normal(normal);
  bool keyword = profile.travel.empty() ? contains_any_word(words, std::span<const std::string_view>(TRAVEL_KEYWORDS))
                                        : contains_any_word(words, std::span<const std::string>(profile.travel));
  if (keyword) score |= SCORE_TRAVEL_KEYWORD;

  // Passing false means a single weak word can set the paperwork bit unless order numbers or a
  // travel title spare it.
  if (paperwork_kind_of(normal, words, profile.non_travel, false)) score |= SCORE_PAPERWORK;
  return score;
}

RecognitionProfile recognition_profile(const Settings& settings) {
  const Markers& markers = settings.markers;
  return {markers.booking, markers.agency, markers.travel, markers.non_travel};
}

bool is_travel_document(TravelScore score) {
  constexpr TravelScore mask = SCORE_BOOKING_MARKER | SCORE_TRAVEL_KEYWORD | SCORE_PAPERWORK;
  // The agency bit is masked out: marker and keyword without paperwork pass whether or not the
  // agency is named.
  return (score & mask) == (SCORE_BOOKING_MARKER | SCORE_TRAVEL_KEYWORD);
}

// Marker and keyword without paperwork pass only with the agency bit or the myJACK temp origin.
// Example: marker, keyword, agency and paperwork together give other_agency.
std::optional<SkipReason> score_refusal(TravelScore score, FolderOrigin origin) {
  constexpr TravelScore both = SCORE_BOOKING_MARKER | SCORE_TRAVEL_KEYWORD;
  if ((score & both) != both) return SkipReason::not_travel;
  bool tied = (score & SCORE_AGENCY) != 0 || origin == FolderOrigin::myjack_temp;
  if ((score & SCORE_PAPERWORK) == 0 && tied) return std::nullopt;
  return SkipReason::other_agency;
}

// Four or more order numbers mark a list before paperwork is checked. A trusted text skips the
// blank and score tests. paperwork_kind and travel_score each normalize the text again.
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
