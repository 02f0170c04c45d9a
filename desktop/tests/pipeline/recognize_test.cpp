// The recogniser's classifiers, the built-in tables they fall back on, and how a
// score is read.
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "pipeline/keywords.hpp"
#include "pipeline/normalize.hpp"
#include "pipeline/recognize.hpp"

namespace brelvano {
namespace {

// Each entry of a built-in table must already be in the form it is compared in: normalize_text
// must leave it unchanged, and word tables must also find the entry in its own word_form through
// contains_word, so an entry that fails either check could never match a document.
TEST(BuiltInTables, AreStoredAsTheyAreMatched) {
  // A capital or an umlaut slipped into a table would make its entry unmatchable.
  auto check_words = [](std::span<const std::string_view> words) {
    for (auto word : words) {
      EXPECT_EQ(normalize_text(word), word);
      EXPECT_TRUE(contains_word(word_form(word), word)) << word;
    }
  };
  check_words(TRAVEL_KEYWORDS);
  check_words(TRAVEL_TITLES);
  for (const auto& category : PAPERWORK_WORDS) check_words(category.words);
  // BANK_WORDS entries carry their word in a field rather than being plain strings, so a
  // one-element span over that field lets check_words test them the same way.
  for (const auto& weak : BANK_WORDS) check_words(std::span<const std::string_view>(&weak.word, 1));
  // List words are checked only for normal form, not for word matching.
  for (auto word : LIST_WORDS) EXPECT_EQ(normalize_text(word), word);
  for (auto marker : BOOKING_MARKERS) {
    std::string normal = normalize_text(marker);
    // Markers are matched against both the normalised text and its blank-free form, so each marker
    // must be found in its own normalised form that way.
    EXPECT_TRUE(contains_marker(normal, blank_free_text(normal), marker)) << marker;
  }
}

// The cases trace the rules: a repeated number counts once, a date after the marker is no order
// number, 13 digits are too many while 12 count, 3 digits count while 2 do not, the marker may
// begin a longer word as in Auftraggeber, and case does not matter.
TEST(CountOrderMarkers, CountsDistinctNumbersAfterTheMarker) {
  const std::vector<std::pair<std::string, std::size_t>> cases{
      {"Auftrag 123456 und Vorgang 123456", 1},
      {"Auftragsnummer: 123456, Auftrag 234567, Vorgang Nr. 345678, Vorgang 456789", 4},
      {"Auftrag vom 12.05.2024", 0},
      {"Auftrag 1234567890123", 0},
      {"Auftrag 123456789012", 1},
      {"Auftrag 123", 1},
      {"Auftrag 12", 0},
      {"Auftraggeber Müller 4711", 1},
      {"Auftrag a b 123456", 0},  // never further than the second word
      {"VORGANGSNR. 998877", 1},
      {"", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(count_order_markers(text), expected) << text;
}

// One paperwork_kind call: the text, the agency's own non-travel words, whether the document is
// trusted, and the kind expected, or none.
struct PaperworkCase {
  std::string text;
  std::vector<std::string> non_travel;
  bool trusted;
  std::optional<PaperworkKind> expected;
};

// A category word such as Kontoauszug gives its kind even for a trusted text full of travel words,
// and the first category in table order wins. A weak word such as Bilanz counts only for an
// untrusted text without an order marker or travel title, and four order markers no longer protect
// it. The agency's non-travel words give other.
TEST(PaperworkKind, CategoriesFirstThenAgencyWordsThenWeakWords) {
  // Four order numbers, which make a text a list in the judge test below, are here not enough to
  // shield a weak word.
  const std::string four_orders = " Auftrag 111111 Auftrag 222222 Auftrag 333333 Auftrag 444444";
  const std::vector<PaperworkCase> cases{
      {"Kontoauszug Reisebestätigung Hotel Flug Vorgang 123456", {}, true, PaperworkKind::bank},
      {"Lohnabrechnung Mai", {}, false, PaperworkKind::payroll},
      {"Gewinn- und Verlustrechnung 2023", {}, false, PaperworkKind::accounts},
      {"Umsatzsteuer-Voranmeldung", {}, false, PaperworkKind::tax},
      {"Lohnsteuer und Kontoauszug", {}, false, PaperworkKind::payroll},  // category order
      {"Bilanz 2023", {}, false, PaperworkKind::accounts},
      {"Bilanz 2023", {}, true, std::nullopt},
      {"Bilanz zu Auftrag 123456", {}, false, std::nullopt},
      {"Bilanz Reisebestätigung", {}, false, std::nullopt},
      {"Bilanz" + four_orders, {}, false, PaperworkKind::accounts},  // 4 orders do not protect
      {"Kontostand und Wertstellung, Reisebestätigung Auftrag 123456", {}, true, PaperworkKind::bank},
      {"Kontostand und Bilanz", {}, false, PaperworkKind::accounts},
      {"Mitgliedsbeitrag 2024", {"Mitgliedsbeitrag"}, false, PaperworkKind::other},
      {"Mitgliedsbeitrag 2024", {}, false, std::nullopt},
      // The agency's "bilanz" is ignored as its own word and still counts as weak.
      {"Bilanz Reisebestätigung", {"bilanz"}, false, std::nullopt},
      {"Bilanz 2023", {"bilanz"}, false, PaperworkKind::accounts},
      {"", {}, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paperwork_kind(c.text, c.non_travel, c.trusted), c.expected) << c.text << " trusted " << c.trusted;
}

// One travel_score call. In the cases, the profile's first list replaces the markers behind the
// lowest byte, the second holds agency identifiers behind the second byte, the third replaces the
// travel keywords behind the third byte, and the fourth adds words behind the top byte.
struct ScoreCase {
  std::string text;
  RecognitionProfile profile;
  TravelScore expected;
};

// Worked cases: the booking text gives 0x00010001, with the third byte from Hotel and the low byte
// from its markers, and a leading Kontoauszug raises the top byte to give 0x01010001. A matching
// identifier adds 0x100, found despite other spacing, a slash or +49 in place of the leading 0,
// and blanks around it. The identifier must be a whole number (47110 does not match 4711), a
// two-letter identifier never matches, and a name written in other case with a hyphen does not
// match.
TEST(TravelScore, OneBytePerKindOfEvidence) {
  const std::string booking = "Reisebestätigung Vorgang 123456\nHotel Seeblick\n";
  // Puts the identifiers into the second list and leaves the others empty, so the built-in tables
  // still apply.
  auto agency = [](std::vector<std::string> ids) { return RecognitionProfile{{}, std::move(ids), {}, {}}; };
  const std::vector<ScoreCase> cases{
      {"", {}, 0},
      {booking, {}, 0x00010001},
      {"Hotel Seeblick", {}, 0x00010000},
      {"Rechnung Nr. 5", {}, 0x00000001},
      {"Kontoauszug " + booking, {}, 0x01010001},
      {booking + "Tel. 089 / 123 456 7", agency({"+49 89 1234567"}), 0x00010101},
      {booking + "Kundennummer 4711", agency({" 4711 "}), 0x00010101},
      {booking + "Kundennummer 47110", agency({"4711"}), 0x00010001},
      {booking + "Kd-Nr. 12345678", agency({"12345678"}), 0x00010101},
      {booking + "ab", agency({"ab"}), 0x00010001},
      {booking + "REISEBÜRO SONNEN-SCHEIN", agency({"Reisebüro Sonnenschein"}), 0x00010001},
      {booking + "Reisebüro Sonnenschein GmbH", agency({"xx", "Reisebüro Sonnenschein"}), 0x00010101},
      // The agency's own lists replace the built-in ones completely.
      {booking, {{}, {}, {"kreuzfahrt"}, {}}, 0x00000001},
      {booking + "Kreuzfahrt", {{}, {}, {"kreuzfahrt"}, {}}, 0x00010001},
      {booking, {{"XYZ-Reisen"}, {}, {}, {}}, 0x00010000},
      {booking, {{"ab"}, {}, {}, {}}, 0x00010000},
      {booking + "Mitgliedsbeitrag", {{}, {}, {}, {"Mitgliedsbeitrag"}}, 0x01010001},
  };
  for (const auto& c : cases) EXPECT_EQ(travel_score(c.text, c.profile), c.expected) << c.text;
}

// is_travel_document needs the low and third bytes and no top byte. score_refusal refuses any top
// byte as other_agency and a text lacking travel evidence as not_travel. A travel text without the
// agency byte is accepted from myjack_temp but refused as other_agency from Downloads.
TEST(ScoreReading, TravelDocumentAndTheIntakesAcceptRule) {
  struct Case {
    TravelScore score;
    FolderOrigin origin;
    bool travel;
    std::optional<SkipReason> refusal;
  };
  const std::vector<Case> cases{
      {0x00010001, FolderOrigin::downloads, true, SkipReason::other_agency},
      {0x00010001, FolderOrigin::myjack_temp, true, std::nullopt},
      {0x00010101, FolderOrigin::watched_folder, true, std::nullopt},
      {0x00010100, FolderOrigin::myjack_temp, false, SkipReason::not_travel},
      {0x00000101, FolderOrigin::downloads, false, SkipReason::not_travel},
      {0x00000000, FolderOrigin::myjack_temp, false, SkipReason::not_travel},
      {0x01010101, FolderOrigin::downloads, false, SkipReason::other_agency},
      {0x01010001, FolderOrigin::myjack_temp, false, SkipReason::other_agency},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_travel_document(c.score), c.travel) << std::hex << c.score;
    EXPECT_EQ(score_refusal(c.score, c.origin), c.refusal) << std::hex << c.score;
  }
}

// The cases show the order: list, then paperwork, then unreadable for blank text, then the score
// refusals. A trusted document is refused only as a list or by a category word, so blank text and
// Bilanz pass.
TEST(JudgeExtractedText, FollowsTheIntakesOrder) {
  const std::string booking = "Reisebestätigung Vorgang 123456 Hotel Seeblick";
  const std::string four_orders = "Auftrag 111111 Auftrag 222222 Auftrag 333333 Auftrag 444444 Hotel";
  // The identifier is the whole phrase, which the last case contains, so that booking passes in
  // Downloads where the plain one is refused.
  const RecognitionProfile profile{{}, {"Kundennummer 4711"}, {}, {}};
  struct Case {
    std::string text;
    FolderOrigin origin;
    bool trusted;
    std::optional<TextRefusal> expected;
  };
  const std::vector<Case> cases{
      {four_orders, FolderOrigin::myjack_temp, true, TextRefusal{SkipReason::list, std::nullopt}},
      {"Kontoauszug " + booking, FolderOrigin::myjack_temp, true,
       TextRefusal{SkipReason::paperwork, PaperworkKind::bank}},
      {"Bilanz 2023", FolderOrigin::downloads, false, TextRefusal{SkipReason::paperwork, PaperworkKind::accounts}},
      {"Bilanz 2023", FolderOrigin::myjack_temp, true, std::nullopt},
      {" \n\t", FolderOrigin::myjack_temp, true, std::nullopt},
      {" \n\t", FolderOrigin::myjack_temp, false, TextRefusal{SkipReason::unreadable, std::nullopt}},
      {"Ein Brief", FolderOrigin::myjack_temp, false, TextRefusal{SkipReason::not_travel, std::nullopt}},
      {booking, FolderOrigin::downloads, false, TextRefusal{SkipReason::other_agency, std::nullopt}},
      {booking, FolderOrigin::myjack_temp, false, std::nullopt},
      {booking + " Kundennummer 4711", FolderOrigin::downloads, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_extracted_text(c.text, profile, c.origin, c.trusted), c.expected) << c.text;
}

// settings.markers holds the four lists, copied into the profile in the same order.
TEST(RecognitionProfile, CopiesTheAgencysLists) {
  Settings settings;
  settings.markers = {{"Vorgang"}, {"4711", "Reisebüro Sonne"}, {"hotel"}, {"beitrag"}};
  EXPECT_EQ(recognition_profile(settings),
            (RecognitionProfile{{"Vorgang"}, {"4711", "Reisebüro Sonne"}, {"hotel"}, {"beitrag"}}));
}

}  // namespace
}  // namespace brelvano
