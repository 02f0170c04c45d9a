// The one normal form every recognition decision is taken on, the forms derived from
// it, the three ways a keyword is matched, and the phone numbers of a text. All pure
// functions on UTF-8 text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/needle_scan.hpp"

namespace brelvano {

// Lower case (full mapping, one code point at a time), ß/ä/ö/ü spelled out, soft
// hyphens dropped, runs of white space as one blank, no blank at either end.
std::string normalize_text(std::string_view text);

// The normal form reduced to ASCII letters and digits, every other run written as
// one blank, with one blank in front and, when a word occurs, one at the end:
// "Flug, Hotel & E-Ticket" gives " flug hotel e ticket ".
std::string word_form(std::string_view text);

// The word form of a text already in normal form.
std::string word_form_of_normal(std::string_view normal);

// The normal form without any white space.
std::string blank_free_text(std::string_view normal);

// Word-start match: the phrase's words are consecutive words of the text, the
// first starting a word and the last possibly only the beginning of one. A phrase
// of fewer than 3 characters never matches.
bool contains_word(std::string_view text_word_form, std::string_view phrase);
// The lists are searched in one pass over the text.
bool contains_any_word(std::string_view text_word_form, std::span<const std::string_view> phrases);
bool contains_any_word(std::string_view text_word_form, std::span<const std::string> phrases);
// What a phrase is looked for as inside a word form: its own word form without the
// closing blank; none when it is too short to ever match.
std::optional<std::string> word_pattern(std::string_view phrase);

// Marker match: the normalised marker (3 characters or more) inside the normal text,
// or, without its white space and 6 characters or more, inside the blank-free text.
bool contains_marker(std::string_view normal, std::string_view blank_free, std::string_view marker);
bool contains_any_marker(std::string_view normal, std::string_view blank_free,
                         std::span<const std::string_view> markers);
bool contains_any_marker(std::string_view normal, std::string_view blank_free, std::span<const std::string> markers);
// What a marker is looked for as: in the normal text (empty when too short to
// match at all) and in the blank-free text (empty when too short for that test).
struct MarkerPattern {
  std::string plain;
  std::string joined;
};
MarkerPattern marker_pattern(std::string_view marker);
// A list of markers made ready for one pass over each of the two texts; a caller
// that has no blank-free text yet makes it only when the plain search fails.
struct MarkerNeedles {
  NeedleScan plain;
  NeedleScan joined;
};
MarkerNeedles marker_needles(std::span<const std::string_view> markers);
MarkerNeedles marker_needles(std::span<const std::string> markers);

// False when the word is, in word form, one of the weak paperwork words.
bool not_bank_word(std::string_view word);

// The pieces of the normal form between characters that are neither alphabetic nor
// numeric; views into `normal`.
std::vector<std::string_view> alnum_words(std::string_view normal);
// The same pieces one at a time: the next one from `at` on (empty at the end), so a
// long text needs no list of its words.
std::string_view next_alnum_word(std::string_view normal, std::size_t& at);

// Two entries per phone token of 6 digits or more, in text order: its national
// form, then its digits.
std::vector<std::string> phone_numbers(std::string_view text);
void finish_phone_token(std::string_view token, std::vector<std::string>& numbers);
// The same entries in one text, each followed by a blank: a run of digits is found
// in it exactly when it is found in one of the entries.
std::string phone_number_text(std::string_view text);
// The digits without a German country code and without leading zeros.
std::string national_number(std::string_view digits);

// Plain substring test; the one scan every matcher relies on.
bool contains_text(std::string_view haystack, std::string_view needle);

}  // namespace brelvano
