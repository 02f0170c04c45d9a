// The one normal form every recognition decision is taken on, the forms derived from
// it, the three ways a keyword is matched, and the phone numbers of a text. All pure
// functions on UTF-8 text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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
bool contains_any_word(std::string_view text_word_form, std::span<const std::string_view> phrases);
bool contains_any_word(std::string_view text_word_form, std::span<const std::string> phrases);

// Marker match: the normalised marker (3 characters or more) inside the normal text,
// or, without its white space and 6 characters or more, inside the blank-free text.
bool contains_marker(std::string_view normal, std::string_view blank_free, std::string_view marker);

// False when the word is, in word form, one of the weak paperwork words.
bool not_bank_word(std::string_view word);

// The pieces of the normal form between characters that are neither alphabetic nor
// numeric; views into `normal`.
std::vector<std::string_view> alnum_words(std::string_view normal);

// Two entries per phone token of 6 digits or more, in text order: its national
// form, then its digits.
std::vector<std::string> phone_numbers(std::string_view text);
void finish_phone_token(std::string_view token, std::vector<std::string>& numbers);
// The digits without a German country code and without leading zeros.
std::string national_number(std::string_view digits);

// Plain substring test; the one scan every matcher relies on.
bool contains_text(std::string_view haystack, std::string_view needle);

}  // namespace brelvano
