// Decisions on a file name alone: the shown name, lists and export names.
#include <gtest/gtest.h>

#include "pipeline/file_names.hpp"

namespace brelvano {
namespace {

// One file name and whether the function under test should accept it; both boolean tables below
// use it.
struct NameCase {
  std::string name;
  bool expected;
};

// The cases pin the export rule: a hyphen, a blank, then the capitalised word and an order number
// of at most 12 digits (13 fail), then the ending, a "-2" or " - Kopie" or one of the stem's copy
// shapes, in any letter case. The other form is a ##V token with 1 to 12 digits and a capital V. A
// bracketed "(1)" after the number fails.
TEST(ExportFileName, OrderPhraseAndOrderToken) {
  const std::vector<NameCase> cases{
      {"Reisebestätigung - Auftrag 123456.pdf", true},
      {"Rechnung-   Auftrag 42.PDF", true},
      {"Voucher - Auftrag 123456-2.pdf", true},
      {"Voucher - Auftrag 123456 - Kopie.pdf", true},
      {"Voucher Auftrag 123456.pdf", false},      // no hyphen before the phrase
      {"Voucher -Auftrag 123456.pdf", false},     // no blank before the word
      {"Voucher - auftrag 123456.pdf", false},    // lower case
      {"Rechnung - Auftrag 1234567890123.pdf", false},
      {"Rechnung - Auftrag 123456789012.pdf", true},
      {"Rechnung - Auftrag 123456 (1).pdf", false},  // a browser's copy suffix
      {"Rechnung - Auftrag 123456.pdf (Max Muster).pdf", true},
      {"Rechnung - Auftrag 123456.pdf (Max Muster)-12.pdf", true},
      {"Rechnung - Auftrag 123456.pdf-3.pdf", true},
      {"Rechnung - Auftrag 123456.pdf-1234.pdf", false},
      {"Rechnung - Auftrag 123456.txt", false},
      {"Rechnung - Auftrag .pdf - Auftrag 7.pdf", true},  // the second occurrence fits
      {"Beleg##V98765##.pdf", true},
      {"Beleg##V##.pdf", false},
      {"Beleg##v98765##.pdf", false},
      {"Beleg##V1234567890123##.pdf", false},
      {"##V1##V2##.pdf", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_export_file_name(c.name), c.expected) << c.name;
}

// A list is told by a list word in the name or by a date-time stamp whose time has six digits; a
// name that is an export name is never a list, even with a list word in it.
TEST(ListFileName, ListWordsAndDateTimeStamps) {
  const std::vector<NameCase> cases{
      {"Gästeliste.pdf", true},
      {"Umsatzsteuer.pdf", true},
      {"OP-Liste 2024.pdf", true},
      {"Offene Posten.pdf", true},
      {"Provisionsabrechnung.pdf", true},
      {"OP-Liste - Auftrag 123456.pdf", false},  // an export is never a list
      {"Export 2024-05-17-093015.pdf", true},
      {"Export 2024-05-17.pdf", false},
      {"Export 2024-05-17-09301.pdf", false},
      {"Reisebestätigung.pdf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_list_file_name(c.name), c.expected) << c.name;
}

// The stem is what comes before the first ".pdf" in any letter case; the copy adds ".pdf", "-"
// with one to three digits, a bracketed name of 1 to 40 name-text characters, or that name
// followed by "-" and digits. Four digits, an empty bracket, a digit or 41 characters in the
// bracket reject the shape.
TEST(ExportStem, AcceptsExactlyTheFourCopyShapes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Angebot.pdf.pdf", "Angebot"},
      {"Angebot.pdf-7.pdf", "Angebot"},
      {"Angebot.pdf-123.pdf", "Angebot"},
      {"Angebot.pdf (Anna-Lena Muster).pdf", "Angebot"},
      {"Angebot.PDF (Anna)-2.Pdf", "Angebot"},
      {".pdf.pdf", ""},
      {"Angebot.pdf", std::nullopt},
      {"Angebot.pdf-1234.pdf", std::nullopt},
      {"Angebot.pdf (1).pdf", std::nullopt},
      {"Angebot.pdf ().pdf", std::nullopt},
      {"Angebot.pdf (" + std::string(41, 'a') + ").pdf", std::nullopt},
      {"Angebot.pdf (" + std::string(40, 'a') + ").pdf", "Angebot"},
      {"Angebot (Anna).pdf", std::nullopt},
      {"Angebot.txt", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto stem = export_stem(text);
    // The stem is turned into an optional string so it compares with the expected values, nullopt
    // included.
    EXPECT_EQ(stem ? std::optional<std::string>(*stem) : std::nullopt, expected) << text;
  }
}

// split_order_number takes up to 12 leading digits and returns the rest, nullopt when there are
// none or more; cut_pdf_ending drops a final ".pdf" in any case; name text allows letters of any
// script, blanks and hyphens, and holds for the empty string.
TEST(FileNameHelpers, OrderNumberPdfEndingAndNameText) {
  EXPECT_EQ(split_order_number("123456.pdf"), ".pdf");
  EXPECT_EQ(split_order_number("123456789012"), "");
  EXPECT_EQ(split_order_number("1234567890123"), std::nullopt);
  EXPECT_EQ(split_order_number("x1"), std::nullopt);
  EXPECT_EQ(cut_pdf_ending("a.PdF"), "a");
  EXPECT_EQ(cut_pdf_ending(".pdf"), "");
  EXPECT_EQ(cut_pdf_ending("a.pd"), std::nullopt);
  EXPECT_EQ(cut_pdf_ending("apdf"), std::nullopt);
  EXPECT_TRUE(is_name_text("Anna-Lena Müller"));
  EXPECT_TRUE(is_name_text("Ἀλέξανδρος"));
  EXPECT_TRUE(is_name_text(""));
  EXPECT_FALSE(is_name_text("1"));
  EXPECT_FALSE(is_name_text("Max_Muster"));
}

// The last component is shown, with trailing slashes and "." passed over; a path with no usable
// name gives the placeholder.
TEST(DisplayFileName, LastComponentOrAPlaceholder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/home/anna/Reise.pdf", "Reise.pdf"},
      {"/home/anna/Ordner/", "Ordner"},
      {"/home/anna/Ordner//", "Ordner"},
      {"a/b/.", "b"},
      {"Reise.pdf", "Reise.pdf"},
      {"/", "Dokument.pdf"},
      {"a/..", "Dokument.pdf"},
      {"..", "Dokument.pdf"},
      {"", "Dokument.pdf"},
      {"/tmp/Stra\xDF" "e.pdf", "Stra\uFFFD" "e.pdf"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(display_file_name(path), expected) << path;
}

}  // namespace
}  // namespace brelvano
