// The built-in word tables of the recogniser and the file-name rules. They are used
// whenever the agency has not sent lists of its own and are searched in table order.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "app/records.hpp"

namespace brelvano {

// Already in normal form (lower case, umlauts folded); some of two words.
extern const std::array<std::string_view, 81> TRAVEL_KEYWORDS;

// As shown to people; normalised when matched.
extern const std::array<std::string_view, 19> BOOKING_MARKERS;

// Titles of travel documents, in normal form.
extern const std::array<std::string_view, 11> TRAVEL_TITLES;

struct PaperworkCategory {
  PaperworkKind kind;
  std::span<const std::string_view> words;  // in normal form
};

// Office paperwork by kind, searched in this order.
extern const std::array<PaperworkCategory, 4> PAPERWORK_WORDS;

// Words that hint at paperwork only when they stand alone.
struct WeakWord {
  std::string_view word;
  PaperworkKind kind;
};
extern const std::array<WeakWord, 3> BANK_WORDS;

// Parts of normalised file names that mark a list printed from the booking program.
extern const std::array<std::string_view, 13> LIST_WORDS;

}  // namespace brelvano
