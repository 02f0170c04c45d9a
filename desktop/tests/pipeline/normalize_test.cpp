// The normal form, the derived forms, the three matchers and the phone numbers.
#include <gtest/gtest.h>

#include "pipeline/normalize.hpp"

namespace brelvano {
namespace {

// One input and the exact string the function under test must return for it.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(NormalizeText, FoldsCaseUmlautsAndWhiteSpace) {
  const std::vector<TextCase> cases{
      {"  Straße\tÄRGER  ", "strasse aerger"},
      {"", ""},
      {" \t\r\n ", ""},
      {"Gebühr", "gebuehr"},
      {"ÖL ÜBER Öfen", "oel ueber oefen"},
      {"É", "é"},  // accented letters are not folded further
      {"\u1E9E", "ss"},  // capital sharp s lower-cases to ß first
      // A soft hyphen changes nothing else: no second blank, no broken word.
      {"a \u00AD b", "a b"},
      {"Reise\u00ADbestätigung", "reisebestaetigung"},
      {"a\u00A0b\u2003c\u3000d\u0085e\u2028f\u202Fg", "a b c d e f g"},
      // Full lower-casing one character at a time: İ gives two characters, and a
      // capital sigma is never taken for a final one.
      {"\u0130", "i\u0307"},
      {"ΣΟΣ", "σοσ"},
      {"Stra\xFF" "e", "stra\uFFFD" "e"},
  };
  // The input is printed on failure. The literal "Stra\xFF" "e" is split so the 'e' is not read as
  // part of the hex escape, and the stray byte comes out as U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.input), c.expected) << c.input;
}

TEST(WordForm, KeepsAsciiWordsBetweenSingleBlanks) {
  // word_form keeps lower-case ASCII words, each followed by one blank, behind a leading blank, so
  // input without words gives " ". Umlauts are expanded first ("Rückflug" becomes "rueckflug"),
  // while é splits a word.
  const std::vector<TextCase> cases{
      {"Flug, Hotel & E-Ticket", " flug hotel e ticket "},
      {"E-Ticket/Nr.5", " e ticket nr 5 "},
      {"---", " "},
      {"", " "},
      {"Café Crème", " caf cr me "},  // accented letters separate words
      {"Rückflug", " rueckflug "},
  };
  for (const auto& c : cases) EXPECT_EQ(word_form(c.input), c.expected) << c.input;
  // blank_free_text drops every blank the normal form left, here from a newline and a no-break
  // space: "auftrags nummer 123" becomes "auftragsnummer123".
  EXPECT_EQ(blank_free_text(normalize_text("Auftrags\n nummer\u00A0123")), "auftragsnummer123");
}

struct MatchCase {
  std::string text;
  std::string phrase;
  bool expected;
};

TEST(ContainsWord, MatchesAtTheStartOfWords) {
  // The phrase is folded the same way, so "E-Ticket" matches "e ticket". It must start at a word
  // start but may end inside a word ("hotel" in "hotelgutschein").
  const std::vector<MatchCase> cases{
      {"Ihr Hotelgutschein", "hotel", true},
      {"zum Flughafen", "flug", true},
      {"Ihre E-Tickets", "e ticket", true},
      {"Mein E Ticket", "E-Ticket", true},
      {"Hotel", "tel", false},
      {"Rückflug", "flug", false},
      {"Rückflug", "rueckflug", true},
      {"all-inclusive", "all inclusive", true},
      {"allinclusive", "all inclusive", false},
      {"Check in um 10", "check in", true},
      {"Check 4 in", "check in", false},  // phrase words must be consecutive
      {"EU Reise", "eu", false},            // two characters never match
      {"A-B", "a b", true},                 // three characters between the outer blanks
      {"Abc def", "abc", true},
      {"", "hotel", false},
  };
  // Only the text goes through word_form here; the phrase is passed as written.
  for (const auto& c : cases)
    EXPECT_EQ(contains_word(word_form(c.text), c.phrase), c.expected) << c.text << " / " << c.phrase;

  std::string text = word_form("Halbpension im Hotel");
  const std::vector<std::string> list{"kreuzfahrt", "eu", "hotel"};
  EXPECT_TRUE(contains_any_word(text, list));
  EXPECT_FALSE(contains_any_word(text, std::vector<std::string>{"kreuzfahrt", "eu"}));
  // An empty list matches nothing.
  EXPECT_FALSE(contains_any_word(text, std::vector<std::string>{}));
}

TEST(ContainsMarker, SubstringOrBlankFreeSubstring) {
  // A marker matches as a plain substring of the normal form, or, when it has at least 6
  // characters without blanks, as a substring of the blank-free text. Lengths count characters,
  // not bytes: "éé" is four bytes but only two characters.
  const std::vector<MatchCase> cases{
      {"Ihr Webcode: 4711", "WebCode", true},
      {"Web code 4711", "WebCode", true},  // blank-free, 7 characters
      {"Auftrags\nnummer 123", "Auftragsnummer", true},
      {"REISEBESTÄTIGUNG", "Reisebestätigung", true},
      {"Rei se", "Reise", false},           // blank-free only from 6 characters on
      {"ab", "ab", false},                  // fewer than 3 characters
      {"Äb", "äb", true},                   // "aeb" has 3
      {"éé", "éé", false},                  // two characters, four bytes
      {"ééé", "é é é", false},              // blank-free "ééé" has 3 characters, six bytes
      {"REISEBÜRO SONNEN-SCHEIN", "Reisebüro Sonnenschein", false},
      {"Reisebüro\nSonnen schein", "Reisebüro Sonnenschein", true},
      {"Vorgangsnummer", "Vorgang", true},  // no word boundaries
  };
  for (const auto& c : cases) {
    std::string normal = normalize_text(c.text);
    EXPECT_EQ(contains_marker(normal, blank_free_text(normal), c.phrase), c.expected) << c.text << " / " << c.phrase;
    // "xy" is too short to ever match, so the list must give the same answer as the phrase alone.
    EXPECT_EQ(contains_any_marker(normal, blank_free_text(normal), std::vector<std::string>{"xy", c.phrase}),
              c.expected)
        << c.text << " / " << c.phrase;
  }
  EXPECT_EQ(marker_pattern("Web Code").plain, "web code");
  EXPECT_EQ(marker_pattern("Web Code").joined, "webcode");
  // "vorgn" has five characters, one short of the six a joined form needs.
  EXPECT_EQ(marker_pattern("Vor Gn").joined, "");  // five characters without the blank
  // Under three characters even the plain form is empty.
  EXPECT_EQ(marker_pattern("ab").plain, "");
}

TEST(NotBankWord, ComparesWholeWordForms) {
  // Only a word whose whole word form equals a bank word counts, after folding case and dropping
  // punctuation. "Bilanzen" and "Konto stand" differ from that form.
  const std::vector<std::pair<std::string, bool>> cases{
      {"Bilanz", false}, {"BILANZ!", false}, {"Kontostand", false}, {"wertstellung", false},
      {"Bilanzen", true}, {"Konto stand", true}, {"Reise", true},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(not_bank_word(word), expected) << word;
}

TEST(AlnumWords, SplitsAtEverythingNotAlphabeticOrNumeric) {
  std::string normal = normalize_text("Auftrag-Nr.: 123/456 Café½ x² 10€20");
  auto words = alnum_words(normal);
  // ½ and ² stay inside words, and € splits "10€20" into two words.
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()),
            (std::vector<std::string>{"auftrag", "nr", "123", "456", "café½", "x²", "10", "20"}));
  // next_alnum_word moves at past the word it returns, so each call yields the next word.
  std::size_t at = 0;
  EXPECT_EQ(next_alnum_word(normal, at), "auftrag");
  EXPECT_EQ(next_alnum_word(normal, at), "nr");
  EXPECT_TRUE(alnum_words("").empty());
  EXPECT_TRUE(alnum_words(" -- ").empty());
}

TEST(PhoneNumbers, NationalFormThenDigitsPerToken) {
  // Each number gives its national form first, then its digits as written. "(0)" is left out of
  // the latter: "+49 (0) 89 1234567" gives 49891234567.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"+49 (0) 89 1234567", {"891234567", "49891234567"}},
      {"089 1234567", {"891234567", "0891234567"}},
      {"0049 89 12345", {"8912345", "00498912345"}},
      {"Tel 12345", {}},
      {"491234567", {"491234567", "491234567"}},  // 9 digits keep their 49
      {"089\u00A0123456", {"89123456", "089123456"}},
      {"Tel. 089 1234567, Fax 089 7654321", {"891234567", "0891234567", "897654321", "0897654321"}},
      {"+49(0)89-123456", {"89123456", "4989123456"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(phone_numbers(text), expected) << text;
    std::string joined;
    // phone_number_text is the same entries, each followed by one blank, so no entries give "".
    for (const auto& entry : expected) joined += entry + " ";
    EXPECT_EQ(phone_number_text(text), joined) << text;
  }
}

TEST(NationalNumber, DropsCountryCodeAndLeadingZeros) {
  // "0049" gives "" while "049" gives "49": after "00" the 49 goes, but a single leading zero only
  // loses the zero.
  const std::vector<TextCase> cases{
      {"0049891234", "891234"}, {"49891234567", "891234567"}, {"491234567", "491234567"},
      {"0049", ""},             {"000123", "123"},            {"049", "49"},
  };
  for (const auto& c : cases) EXPECT_EQ(national_number(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace brelvano
