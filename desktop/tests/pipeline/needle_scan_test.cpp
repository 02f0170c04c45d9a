// The one-pass search of many needles must find exactly what one search per needle
// finds.
#include <random>

#include <gtest/gtest.h>

#include "pipeline/needle_scan.hpp"
#include "pipeline/normalize.hpp"

namespace brelvano {
namespace {

// Builds the reference answer with one contains_text call per needle, in needle order. Entry i
// belongs to needle i, and a duplicate needle gets its own entry.
std::vector<bool> one_by_one(const std::vector<std::string>& needles, std::string_view text) {
  std::vector<bool> found;
  for (const auto& needle : needles) found.push_back(contains_text(text, needle));
  return found;
}

TEST(NeedleScan, FindsWhatSearchingEachNeedleFinds) {
  // The needles include a duplicate " hotel", needles that share a prefix ("gang", "ganz"), a
  // one-byte needle and a multi-byte UTF-8 one. The texts include near misses such as "gan" and
  // "hote".
  const std::vector<std::string> needles{" hotel", " flug", " e ticket", "vorgang", "reisende", "ab", "x",
                                         "gang", "ganz", " hotel", "ende", "\xC3\xA9t\xC3\xA9"};
  const std::vector<std::string> texts{
      "", "ab", " hotelgutschein", "vorgangsnummer", "reisende", "ein hotel am meer, der flug",
      " e tickets", "eté été", "gan", "endende", "hote",
  };
  auto scan = make_needle_scan(needles);
  for (const auto& text : texts) {
    EXPECT_EQ(find_needles(scan, text), one_by_one(needles, text)) << text;
    auto expected = one_by_one(needles, text);
    // any_needle must be true exactly when at least one entry of the reference is true.
    EXPECT_EQ(any_needle(scan, text), std::find(expected.begin(), expected.end(), true) != expected.end()) << text;
  }
  // An empty scan finds nothing, whatever the text.
  EXPECT_FALSE(any_needle(make_needle_scan({}), "anything"));
}

TEST(NeedleScan, AgreesOnGeneratedTexts) {
  // Small alphabets make many near misses and overlapping needles.
  std::mt19937 random(7);
  auto word = [&](std::size_t length) {
    std::string out;
    // Each character is one of 'a', 'b', ' ', 'c', picked by random() % 4. The fixed seed 7 makes
    // every run draw the same cases.
    for (std::size_t i = 0; i < length; ++i) out.push_back("ab c"[random() % 4]);
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> needles;
    // Needle lengths run from 1 to 6 and text lengths from 0 to 79, so an empty text can come up.
    for (int i = 0; i < 12; ++i) needles.push_back(word(1 + random() % 6));
    std::string text = word(random() % 80);
    EXPECT_EQ(find_needles(make_needle_scan(needles), text), one_by_one(needles, text)) << text;
  }
}

TEST(NeedleScan, WordPatternsShareTheirLeadingBlank) {
  auto scan = make_needle_scan({" hotel", " flug"});
  // lead is ' ' here because both needles start with a blank.
  EXPECT_EQ(scan.lead, ' ');
  // " flug" matches at " flughafen" but not inside "rueckflug", where no blank comes before it.
  EXPECT_EQ(find_needles(scan, " rueckflug flughafen "), (std::vector<bool>{false, true}));
  // A single needle without the leading blank leaves no shared first byte, and lead is -1.
  EXPECT_EQ(make_needle_scan({" hotel", "flug"}).lead, -1);
}

}  // namespace
}  // namespace brelvano
