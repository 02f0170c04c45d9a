// The recogniser: from a PDF's text, how many order numbers it names, whether it is
// office paperwork, and how strongly it reads as a travel document of this agency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.hpp"

namespace brelvano {

struct Settings;

// The agency's recognition lists for one check, copied out of the settings.
struct RecognitionProfile {
  std::vector<std::string> booking;     // empty: BOOKING_MARKERS
  std::vector<std::string> agency;      // empty: nothing ties a text to the agency
  std::vector<std::string> travel;      // empty: TRAVEL_KEYWORDS
  std::vector<std::string> non_travel;  // added after the built-in paperwork words
  bool operator==(const RecognitionProfile&) const = default;
};

// Four bytes, each 0 or 1.
using TravelScore = std::uint32_t;
inline constexpr TravelScore SCORE_BOOKING_MARKER = 0x00000001;
inline constexpr TravelScore SCORE_AGENCY = 0x00000100;
inline constexpr TravelScore SCORE_TRAVEL_KEYWORD = 0x00010000;
inline constexpr TravelScore SCORE_PAPERWORK = 0x01000000;

// A refusal of a text: its reason, and for paperwork its kind.
struct TextRefusal {
  SkipReason reason;
  std::optional<PaperworkKind> kind;
  bool operator==(const TextRefusal&) const = default;
};

// Distinct order numbers (3 to 12 digits) named right after "Auftrag…" or "Vorgang…".
std::size_t count_order_markers(std::string_view text);

// Office paperwork by its words; `trusted` spares a text whose only hint is a single
// weak word.
std::optional<PaperworkKind> paperwork_kind(std::string_view text, const std::vector<std::string>& non_travel,
                                            bool trusted);

TravelScore travel_score(std::string_view text, const RecognitionProfile& profile);

RecognitionProfile recognition_profile(const Settings& settings);

// A booking marker and a travel keyword, and no paperwork.
bool is_travel_document(TravelScore score);

// How the folder intake reads a score: none accepts; a travel document must also be
// tied to the agency by an identifier or come from the booking program's own folder.
std::optional<SkipReason> score_refusal(TravelScore score, FolderOrigin origin);

// The folder intake's decision on a text that was extracted: a list of orders,
// paperwork, then trusted files pass, then blank text, then the score. None accepts.
std::optional<TextRefusal> judge_extracted_text(std::string_view text, const RecognitionProfile& profile,
                                                FolderOrigin origin, bool trusted);

}  // namespace brelvano
