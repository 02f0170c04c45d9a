// The rules that turn a window's tables into a container or documents reading.
#include <gtest/gtest.h>

#include "window_auftrag/container_report.hpp"
#include "window_auftrag/tables.hpp"

namespace brelvano {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The seven column titles of a container table in their order; container_row fills its cells by
// position.
const std::vector<std::string> CONTAINER_HEADER{"Vorgang",  "Kunde",    "Reise von", "Reise bis",
                                                "Reisetyp", "Reiseart", "Zielort"};
// The blank first title marks the check-box column; without it, the first column is never read as
// a tick (see Documents).
const std::vector<std::string> DOCUMENTS_HEADER{
    "", "Dokumentenart", "Dokumenten-/Rechnungsnummer", "Beschreibung", "erstellt am", "erstellt von", "Webfreigabe"};

// Builds a row in CONTAINER_HEADER order. "Pauschal" is the default type, and passing "Angebot" as
// the type marks the row as an offer in the rules below.
std::vector<std::string> container_row(std::string vorgang, std::string kunde = "Anna Müller",
                                       std::string von = "05.03.2025", std::string bis = "12.03.2025",
                                       std::string typ = "Pauschal") {
  return {vorgang, kunde, von, bis, typ, "Flug", "Palma"};
}

// Builds a row in DOCUMENTS_HEADER order; the first cell is the check-box text, "false" unless
// given.
std::vector<std::string> document_row(std::string description, std::string tick = "false",
                                      std::string created = "05.02.2025") {
  return {tick, "Rechnung", "R-1", description, created, "anna", "ja"};
}

// The same rect serves as the visible area and as the full table rect, and the table is marked
// complete.
TableNode table(std::vector<std::string> header, Rows rows, Rect area = {10, 100, 600, 200}) {
  return TableNode{std::move(header), std::move(rows), area, area, false};
}

// Wraps tables and buttons in a reading of frame 1001 with a window rect of 800 by 600; Documents
// checks that both come back in the answer.
WindowView view(std::vector<TableNode> tables, std::string auftrag = "4711", std::vector<ButtonNode> buttons = {}) {
  return WindowView{std::move(auftrag), WindowReading{std::move(tables), std::move(buttons), 0}, 1001, {0, 0, 800, 600}};
}

// One window with one container table, showing order 4711 unless told otherwise.
ContainerAnswer container(Rows rows, std::string auftrag = "4711") {
  return container_of({view({table(CONTAINER_HEADER, std::move(rows))}, std::move(auftrag))});
}

// Tags are dropped, every run of whitespace (no-break and em spaces included) becomes one space,
// and the ends are trimmed. A '>' with no '<' before it stays text, an unclosed "<b" at the end is
// dropped, and in "<a<b>c" everything from the first '<' to the '>' goes.
TEST(Tables, PlainText) {
  EXPECT_EQ(plain_text("<html><b>Rechnung</b>  Nr. 12</html>"), "Rechnung Nr. 12");
  EXPECT_EQ(plain_text("a > b"), "a > b");
  EXPECT_EQ(plain_text("Rechnung <b"), "Rechnung");
  EXPECT_EQ(plain_text("<a<b>c"), "c");
  EXPECT_EQ(plain_text(" <br> \u00a0 "), "");
  EXPECT_EQ(plain_text("\tHotel\u2003Voucher \n"), "Hotel Voucher");
}

TEST(Tables, DateCells) {
  // The outer optional says whether the cell is accepted, the inner whether it holds a date. A
  // blank cell is therefore accepted as having no date, while a malformed one is refused.
  struct Case {
    std::string cell;
    std::optional<std::optional<std::string>> date;  // none: bad
  };
  // Only DD.MM.YYYY, with two-digit day and month and nothing around it, is read after tags are
  // stripped. Leap years follow the Gregorian rule, so 29.02 is valid in 2024 and 2000 but not in
  // 2025 or 1900. The date comes back in ISO form.
  std::vector<Case> cases{
      {"05.03.2025", "2025-03-05"},
      {"<b>05.03.2025</b>", "2025-03-05"},
      {"", std::optional<std::string>()},
      {"  ", std::optional<std::string>()},
      {"29.02.2024", "2024-02-29"},
      {"29.02.2000", "2000-02-29"},
      {"31.12.2025", "2025-12-31"},
      {"5.3.2025", std::nullopt},
      {"05.03.25", std::nullopt},
      {"31.04.2025", std::nullopt},
      {"29.02.2025", std::nullopt},
      {"29.02.1900", std::nullopt},
      {"05.03.2025 10:00", std::nullopt},
      {"00.03.2025", std::nullopt},
      {"05.13.2025", std::nullopt},
      {"05.03.2025.", std::nullopt},
      {"2025-03-05", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    auto parsed = parse_date_cell(c.cell);
    // Accepted or refused must match first; only an accepted cell has a date to compare.
    ASSERT_EQ(parsed.has_value(), c.date.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.date);
    }
  }
}

TEST(Tables, ContainerRows) {
  // Dates come back in ISO form and blank dates as empty; the second customer differs from the
  // first only in case.
  auto answer = container({container_row("4711"), container_row("4712", "anna müller", "", "")});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->shown_auftrag, "4711");
  EXPECT_EQ(answer->rows, (std::vector<ContainerRow>{{"4711", "2025-03-05", "2025-03-12"}, {"4712", {}, {}}}));
  EXPECT_TRUE(answer->same_customer);  // compared in lower case
}

// Covers the rules a container table must keep. It needs some row that is not an offer, and the
// shown order among the rows, or the answer is not_in_container. Order numbers must have 1 to 12
// digits and appear once each, dates must be readable with the end not before the start, and there
// must be 1 to 30 rows. Any other break gives unreadable.
TEST(Tables, ContainerRules) {
  using enum ContainerFailure;
  struct Case {
    std::string name;
    Rows rows;
    std::optional<ContainerFailure> failure;
    std::string shown = "4711";
  };
  // thirty holds the first 30 of the 31 rows 4700 to 4730, so the last two cases differ by one row
  // only.
  Rows thirty, thirty_one;
  for (int i = 0; i < 31; ++i) {
    thirty_one.push_back(container_row(std::to_string(4700 + i)));
    if (i < 30) thirty.push_back(thirty_one.back());
  }
  std::vector<Case> cases{
      {"every row an offer", {container_row("4711", "A", "", "", "Angebot")}, not_in_container},
      {"offer number word", {container_row("4711", "Angebotsnummer 12")}, not_in_container},
      {"a customer offer is no offer", {container_row("4711", "Kundenangebot")}, std::nullopt},
      {"shown order missing", {container_row("4712")}, not_in_container},
      {"end before start", {container_row("4711", "A", "12.03.2025", "05.03.2025")}, unreadable},
      {"equal dates", {container_row("4711", "A", "12.03.2025", "12.03.2025")}, std::nullopt},
      {"bad date", {container_row("4711", "A", "31.04.2025")}, unreadable},
      {"repeated order", {container_row("4711"), container_row("4711")}, unreadable},
      {"thirteen digits", {container_row("4711"), container_row("1234567890123")}, unreadable},
      {"twelve digits", {container_row("4711"), container_row("123456789012")}, std::nullopt},
      {"not digits", {container_row("4711"), container_row("47a1")}, unreadable},
      {"empty order", {container_row("4711"), container_row("")}, unreadable},
      {"no rows", {}, unreadable},
      {"thirty rows", thirty, std::nullopt, "4700"},
      {"thirty-one rows", thirty_one, unreadable, "4700"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shown order is passed separately: "4700" for the long tables.
    auto answer = container(c.rows, c.shown);
    if (c.failure) {
      // The failure must be the expected one, not just any failure.
      EXPECT_EQ(answer, std::unexpected(*c.failure));
    } else {
      EXPECT_TRUE(answer) << failure_name(answer.error());
    }
  }
}

// Two empty customers are not the same customer, and neither are different ones. An offer row is
// left out of the comparison, so its customer B does not count.
TEST(Tables, SameCustomerNeedsAFirstCustomer) {
  EXPECT_FALSE(container({container_row("4711", ""), container_row("4712", "")})->same_customer);
  EXPECT_FALSE(container({container_row("4711", "A"), container_row("4712", "B")})->same_customer);
  // Offers do not count.
  EXPECT_TRUE(container({container_row("4711", "A"), container_row("4712", "B", "", "", "Angebot")})->same_customer);
}

// Title words are trimmed before they are matched but keep their case, and a title that appears
// twice leaves no table to read.
TEST(Tables, ContainerHeaderWords) {
  auto with_header = [](std::vector<std::string> header) {
    return container_of({view({table(std::move(header), {container_row("4711")})})});
  };
  auto spaced = CONTAINER_HEADER;
  spaced[2] = "  Reise von ";
  EXPECT_TRUE(with_header(spaced));
  auto lower = CONTAINER_HEADER;
  lower[2] = "reise von";
  EXPECT_EQ(with_header(lower), std::unexpected(ContainerFailure::no_table));
  auto twice = CONTAINER_HEADER;
  twice[6] = "Kunde";
  EXPECT_EQ(with_header(twice), std::unexpected(ContainerFailure::no_table));
}

// Decides between tables and windows. No windows at all give no_header, two usable container
// tables anywhere give several, and a usable table in one window wins over a broken one in
// another. With only a broken table, these cases show the order of windows deciding: broken in the
// first window gives unreadable, broken only in the second gives no_table.
TEST(Tables, WhichWindowAndTableCounts) {
  using enum ContainerFailure;
  auto good = table(CONTAINER_HEADER, {container_row("4711")});
  auto bad = table(CONTAINER_HEADER, {container_row("4711", "A", "31.04.2025")});
  EXPECT_EQ(container_of({}), std::unexpected(no_header));
  EXPECT_EQ(container_of({view({good, good})}), std::unexpected(several));
  EXPECT_EQ(container_of({view({good}), view({good})}), std::unexpected(several));
  EXPECT_TRUE(container_of({view({bad}), view({good})}));
  EXPECT_EQ(container_of({view({bad}), view({})}), std::unexpected(unreadable));
  EXPECT_EQ(container_of({view({}), view({bad})}), std::unexpected(no_table));
  WindowView unreadable_view = view({});
  // A window whose reading failed counts as unreadable, not as a window without a table.
  unreadable_view.reading.reset();
  EXPECT_EQ(container_of({unreadable_view}), std::unexpected(unreadable));
  auto incomplete = good;
  incomplete.rows.clear();
  // A table that could not be read whole is unreadable even though its header matches.
  incomplete.incomplete = true;
  EXPECT_EQ(container_of({view({incomplete})}), std::unexpected(unreadable));
}

// Descriptions are turned into plain text and the creation date stays in its shown form. A
// document is selected only when its tick cell is exactly "true", so "True" and " true" are not.
// The frame, window rect and table area are copied from the view.
TEST(Tables, Documents) {
  Rows rows{document_row("<b>Rechnung</b>  Flug", "true"), document_row("Voucher", "True"),
            document_row("Plan", " true")};
  auto answer = documents_of({view({table(DOCUMENTS_HEADER, rows)})});
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->documents.size(), 3u);
  EXPECT_EQ(answer->documents[0], (AuftragDocument{"Rechnung", "R-1", "Rechnung Flug", "05.02.2025", true}));
  EXPECT_FALSE(answer->documents[1].selected);
  EXPECT_FALSE(answer->documents[2].selected);
  EXPECT_EQ(answer->frame, 1001);
  EXPECT_EQ(answer->window, (Rect{0, 0, 800, 600}));
  EXPECT_EQ(answer->area, (Rect{10, 100, 600, 200}));

  // Without a blank header cell there is no check-box column.
  auto header = DOCUMENTS_HEADER;
  // A non-blank first title turns the first column into an ordinary one, so "true" there selects
  // nothing.
  header[0] = "Auswahl";
  auto unticked = documents_of({view({table(header, {document_row("Rechnung", "true")})})});
  ASSERT_TRUE(unticked);
  EXPECT_FALSE(unticked->documents[0].selected);
}

// Only the first 60 rows are kept. A description that is empty after plain_text, or a table read
// only in part, is unreadable, and a repeated title leaves no table.
TEST(Tables, DocumentsRules) {
  using enum DocumentsFailure;
  Rows many;
  for (int i = 0; i < 61; ++i) many.push_back(document_row("Dokument " + std::to_string(i)));
  auto sixty = documents_of({view({table(DOCUMENTS_HEADER, many)})});
  ASSERT_TRUE(sixty);
  EXPECT_EQ(sixty->documents.size(), 60u);
  EXPECT_EQ(sixty->documents.back().description, "Dokument 59");

  EXPECT_EQ(documents_of({view({table(DOCUMENTS_HEADER, {document_row("<i></i>")})})}), std::unexpected(unreadable));
  auto incomplete = table(DOCUMENTS_HEADER, {});
  incomplete.incomplete = true;
  EXPECT_EQ(documents_of({view({incomplete})}), std::unexpected(unreadable));
  // No rows read completely is no failure: an order without documents.
  auto empty = documents_of({view({table(DOCUMENTS_HEADER, {})})});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->documents.empty());
  auto twice = DOCUMENTS_HEADER;
  twice[6] = "Beschreibung";
  EXPECT_EQ(documents_of({view({table(twice, {document_row("x")})})}), std::unexpected(no_table));
}

// The slot is a rect left of a qualifying "Drucken" button, on its row and of its height, 150 wide
// and ending 8 px before the button: a button at x 400 gives 400 - 8 - 150 = 242. Against the
// table at x 10..610, y 100..300, it is cut at x 18, so a button at 150 gets width 142 - 18 = 124,
// and one at 130 gets none. The button's top may lie from 292 to 348; buttons on the table's edges
// or of zero width give none.
TEST(Tables, DockSlot) {
  struct Case {
    Rect button;
    std::optional<Rect> slot;
  };
  std::vector<Case> cases{
      {{400, 305, 90, 24}, Rect{242, 305, 150, 24}},
      {{150, 305, 90, 24}, Rect{18, 305, 124, 24}},
      {{130, 305, 90, 24}, std::nullopt},
      {{400, 348, 90, 24}, Rect{242, 348, 150, 24}},
      {{400, 349, 90, 24}, std::nullopt},
      {{400, 292, 90, 24}, Rect{242, 292, 150, 24}},
      {{400, 291, 90, 24}, std::nullopt},
      {{10, 305, 90, 24}, std::nullopt},
      {{610, 305, 90, 24}, std::nullopt},
      {{400, 305, 0, 24}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace shows x and y together, so 400305 is the button at (400, 305).
    SCOPED_TRACE(c.button.x * 1000 + c.button.y);
    auto answer = documents_of({view({table(DOCUMENTS_HEADER, {document_row("x")})}, "4711", {{"Drucken", c.button}})});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->slot, c.slot);
  }
  // The leftmost qualifying button decides; the first of equals.
  auto answer = documents_of({view({table(DOCUMENTS_HEADER, {document_row("x")})}, "4711",
                                   {{"b", {500, 305, 90, 20}}, {"a", {400, 305, 90, 24}}, {"c", {400, 306, 90, 30}}})});
  // "a" and "c" both sit at x 400, left of "b". "a" comes first, so its height of 24 is the
  // slot's, not the 30 of "c".
  EXPECT_EQ(answer->slot, (Rect{242, 305, 150, 24}));
}

// Only the first n rows are compared, field by field. With n 1, a and b match; with 2, their
// second orders differ; a missing start date makes the first row of c differ.
TEST(Tables, SameContainerComparesTheFirstRows) {
  std::vector<ContainerRow> a{{"1", "2025-01-01", {}}, {"2", {}, {}}};
  std::vector<ContainerRow> b{{"1", "2025-01-01", {}}, {"3", {}, {}}};
  EXPECT_TRUE(same_container(a, b, 1));
  EXPECT_FALSE(same_container(a, b, 2));
  std::vector<ContainerRow> c{{"1", {}, {}}};
  EXPECT_FALSE(same_container(a, c, 1));
}

TEST(ContainerReport, CompactJsonWithEscapes) {
  ContainerSnapshot snapshot{"4711", {{"47\"1\\1", "2025-03-05", {}}, {"a\u00e4\n\x01/", {}, "2025-04-01"}}, false};
  EXPECT_EQ(serialize_container_rows(snapshot),
            "{\"shownAuftrag\":\"4711\",\"rows\":[{\"auftrag\":\"47\\\"1\\\\1\",\"startDate\":\"2025-03-05\","
            "\"endDate\":null},{\"auftrag\":\"a\u00e4\\n\\u0001/\",\"startDate\":null,\"endDate\":\"2025-04-01\"}],"
            "\"sameCustomer\":false}");
  EXPECT_EQ(serialize_container_rows({"1", {}, true}), R"({"shownAuftrag":"1","rows":[],"sameCustomer":true})");
}

// The response is read either as an object with a string "outcome", other keys ignored, or as an
// array holding exactly one string. A different key, an empty or two-element array, an empty body,
// null or a non-string outcome are refused.
TEST(ContainerReport, ResponseInBothForms) {
  EXPECT_EQ(rec::parse<ContainerResponse>(R"({"outcome":"stored","trip":7})")->outcome, "stored");
  EXPECT_EQ(rec::parse<ContainerResponse>(R"(["unchanged"])")->outcome, "unchanged");
  for (std::string_view body : {R"({"result":"stored"})", R"([])", R"(["a","b"])", "", "null", R"({"outcome":1})"})
    EXPECT_FALSE(rec::parse<ContainerResponse>(body)) << body;
}

}  // namespace
}  // namespace brelvano
