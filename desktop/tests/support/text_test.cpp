/*
 * Checks the text and time helpers: lossy UTF-8 repair, trimming and splitting on Unicode spaces,
 * taking a path's last name and comparing paths, folding text to ASCII, RFC 3339 formatting and
 * parsing, and validating ids.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

#include "support/time.hpp"

namespace brelvano {
namespace {

TEST(Text, LossyUtf8ReplacesEachBadSequenceOnce) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  // A lone bad byte becomes one replacement mark between its untouched neighbours.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");             // truncated sequence: one mark
  // Unlike the truncated prefix above, each of these three bytes gets a mark of its own.
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("Grüße"), "Grüße");
}

TEST(Text, WhiteSpace) {
  // The no-break space, the em space and the newline are trimmed like ASCII spaces, while the
  // inner space stays.
  EXPECT_EQ(trim_space("\u00A0 x y\u2003\n"), "x y");
  EXPECT_EQ(trim_space(" \t "), "");
  // The ideographic space and the tab split like spaces, and leading, trailing or doubled
  // separators give no empty pieces.
  auto pieces = split_space(" a\u3000 b\tc ");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1], "b");
}

TEST(Text, FileNames) {
  // Trailing slashes and a final "." are dropped before the last name is taken, while ".." and the
  // root give an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.pdf", "b.pdf"}, {"/a/b/", "b"}, {"/a/..", ""}, {"/", ""}, {"b.pdf", "b.pdf"}, {"/a/b/.", "b"},
  };
  for (auto [path, name] : cases) EXPECT_EQ(file_name_string(path), name) << path;
  // Trailing and doubled slashes are ignored, but letter case is compared exactly.
  EXPECT_TRUE(same_path_text("/home/a/", "/home/a"));
  EXPECT_FALSE(same_path_text("/home/A", "/home/a"));
  EXPECT_TRUE(same_path_text("/", "//"));
}

TEST(Text, AsciiFolding) {
  // Umlauts and sharp s become two letters, typographic quotes and dashes become ASCII ones, and
  // the ellipsis becomes three dots; the accented e and the emoji each become one "?", and the
  // no-break space becomes a plain space.
  EXPECT_EQ(fold_to_ascii("Grüße äÖÜ… „x“ – ‘y’ «z» é😀\u00A0.\n"), "Gruesse aeOeUe... \"x\" - 'y' \"z\" ?? .\n");
  // Bytes that are already ASCII, control characters included, pass through unchanged.
  EXPECT_EQ(fold_to_ascii("plain\x01"), "plain\x01");
}

TEST(Time, Rfc3339) {
  // Milliseconds are cut off, not rounded: 999 ms still formats as the same second.
  EXPECT_EQ(format_rfc3339(1741079727999), "2025-03-04T09:15:27Z");
  EXPECT_EQ(format_rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(parse_rfc3339("2025-03-04T09:15:27Z"), 1741079727000);
  // The offset is subtracted, so an hour later on the clock with +01:00 is the same instant, plus
  // the 500 ms of the fraction.
  EXPECT_EQ(parse_rfc3339("2025-03-04T10:15:27.5+01:00"), 1741079727500);
  // A day past the end of the month is refused rather than rolled over, and a space in place of
  // "T" is refused too.
  EXPECT_FALSE(parse_rfc3339("2025-02-30T00:00:00Z"));
  EXPECT_FALSE(parse_rfc3339("2025-03-04 09:15:27Z"));
}

}  // namespace
}  // namespace brelvano

namespace brelvano {
namespace {

TEST(Text, ValidIds) {
  // Letters, digits, "_" and "-" pass up to 64 characters; an empty or longer id, path, space, URL
  // and percent characters and non-ASCII bytes are refused.
  const std::pair<std::string, bool> cases[] = {
      {"a", true},           {std::string(64, 'Z'), true}, {"bk_9-Ab", true}, {"", false},
      {std::string(65, 'a'), false}, {"a/b", false},       {"..", false},     {"a b", false},
      {"a%2F", false},       {"\xC3\xA4", false},          {"a?x=1", false},  {"a#b", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_id(id), valid) << id;
}

}  // namespace
}  // namespace brelvano
