// The reader's answers over the stand-in bridge serving an order window, on virtual
// time: every bridge call the reader makes, and every object it gets, is counted.
#include <gtest/gtest.h>

#include "support/bridge_fixture.hpp"
#include "support/test_support.hpp"
#include "window_auftrag/container_report.hpp"
#include "window_auftrag/tree.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using bridge_standin::Call;
using nlohmann::json;
using testing::LogCapture;
using testing::StandInReader;
using testing::bridge_fixture;

constexpr auto PAUSE = 150ms;
const RowAnswer NOT_SHOWN = std::unexpected(RowFailure::not_shown);

json& window(json& fixture, std::size_t index = 0) { return fixture["windows"][index]; }

// A row of the fixture's order as its documents reading names it; a description it
// does not have names no row.
DocumentRow row(std::string_view description, std::size_t occurrence = 0) {
  static const std::vector<AuftragDocument> rows{{"Rechnung", "R-2025-001", "Rechnung Flug Palma", "05.02.2025"},
                                                 {"Bestätigung", "B-17", "Reisebestätigung", "06.02.2025"},
                                                 {"Voucher", "V-3", "Hotelvoucher", "07.02.2025"}};
  auto found = std::ranges::find(rows, description, &AuftragDocument::description);
  if (found == rows.end()) return {{"", "", std::string(description), ""}, occurrence};
  return {*found, occurrence};
}

// The frame's content with another order label.
json tree_showing(std::string_view label) {
  json tree = bridge_fixture()["windows"][0]["tree"];
  tree[0]["children"][1]["name"] = std::string("Auftrag: ") + std::string(label);
  return tree;
}

// A second myJACK window like the first one, behind it.
json& add_second_window(json& fixture, std::string_view label) {
  json second = window(fixture);
  second["handle"] = 1002;
  second["vmID"] = 8;
  second["tree"] = tree_showing(label);
  fixture["windows"].push_back(second);
  return fixture["windows"].back();
}

// After the reader is gone, the bridge holds nothing of it and was never misused.
void expect_clean_end(StandInReader& reader) {
  reader.end_reader();
  EXPECT_EQ(reader.standin().live_references(), 0);
  EXPECT_TRUE(reader.standin().misuses().empty()) << ::testing::PrintToString(reader.standin().misuses());
}

TEST(ReaderAnswers, OrderNumberShown) {
  StandInReader reader(bridge_fixture());
  EXPECT_EQ(answer_auftrag_now(reader.reader(), reader.clock().now()), AuftragAnswer("4711"));
  expect_clean_end(reader);
}

TEST(ReaderAnswers, StaleOrderNumberRequestIsGivenUpWithoutACall) {
  StandInReader reader(bridge_fixture());
  auto now = reader.clock().now();
  EXPECT_EQ(answer_auftrag_now(reader.reader(), now - 601ms), std::unexpected(AuftragFailure::no_answer));
  EXPECT_EQ(reader.standin().calls(), 0u);
  // Exactly 600 ms still counts, and a time ahead of the reader's counts as new.
  EXPECT_EQ(answer_auftrag_now(reader.reader(), now - 600ms), AuftragAnswer("4711"));
  EXPECT_EQ(answer_auftrag_now(reader.reader(), reader.clock().now() + 5s), AuftragAnswer("4711"));
  expect_clean_end(reader);
}

TEST(ReaderAnswers, ContainerReadingAsReported) {
  StandInReader reader(bridge_fixture());
  auto answer = answer_read_container(reader.reader(), PAUSE, true);
  ASSERT_TRUE(answer) << failure_name(answer.error());
  EXPECT_EQ(serialize_container_rows(*answer),
            R"({"shownAuftrag":"4711","rows":[{"auftrag":"4711","startDate":"2025-03-05","endDate":"2025-03-12"},)"
            R"({"auftrag":"4712","startDate":null,"endDate":null}],"sameCustomer":true})");
  expect_clean_end(reader);
}

TEST(ReaderAnswers, DocumentsReadingWithAreaAndSlot) {
  StandInReader reader(bridge_fixture());
  auto answer = answer_read_documents(reader.reader(), PAUSE, false);
  ASSERT_TRUE(answer) << failure_name(answer.error());
  EXPECT_EQ(answer->auftrag, "4711");
  std::vector<AuftragDocument> expected{
      {"Rechnung", "R-2025-001", "Rechnung Flug Palma", "05.02.2025", true},
      {"Bestätigung", "B-17", "Reisebestätigung", "06.02.2025", false},
      {"Voucher", "V-3", "Hotelvoucher", "07.02.2025", false},
  };
  EXPECT_EQ(answer->documents, expected);
  EXPECT_EQ(answer->area, (Rect{10, 400, 900, 300}));
  EXPECT_EQ(answer->slot, (Rect{442, 708, 150, 24}));
  EXPECT_EQ(answer->frame, 1001);
  EXPECT_EQ(answer->window, (Rect{0, 0, 1200, 900}));
  expect_clean_end(reader);
}

TEST(ReaderAnswers, AChangeBetweenTheTwoReadsGivesChanged) {
  struct Case {
    std::string name;
    json change;
  };
  json other_container = bridge_fixture()["windows"][0]["panels"];
  other_container[0]["children"][0]["table"]["rows"][1][3] = "20.03.2025";
  json other_documents = bridge_fixture()["windows"][0]["panels"];
  other_documents[1]["children"][0]["table"]["rows"][2][0] = true;
  std::vector<Case> cases{
      {"order label", {{"window", 1001}, {"tree", tree_showing("4712")}}},
      {"container dates", {{"window", 1001}, {"panels", other_container}}},
      {"document ticked", {{"window", 1001}, {"panels", other_documents}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fixture = bridge_fixture();
    json change = c.change;
    change["atMs"] = 100;  // inside the pause
    fixture["changes"] = json::array({change});
    bool label = c.name == "order label";
    bool documents = c.name == "document ticked";
    {
      StandInReader reader(fixture);
      if (label)
        EXPECT_EQ(answer_auftrag_now(reader.reader(), reader.clock().now()),
                  std::unexpected(AuftragFailure::changed));
      else if (documents)
        EXPECT_EQ(answer_read_documents(reader.reader(), PAUSE, false), std::unexpected(DocumentsFailure::changed));
      else
        EXPECT_EQ(answer_read_container(reader.reader(), PAUSE, false), std::unexpected(ContainerFailure::changed));
      expect_clean_end(reader);
    }
  }
}

TEST(ReaderAnswers, FirstFailureIsAnsweredWithoutThePause) {
  json fixture = bridge_fixture();
  window(fixture)["panels"].erase(0);  // no container table
  StandInReader reader(fixture);
  auto before = reader.clock().now();
  EXPECT_EQ(answer_read_container(reader.reader(), PAUSE, false), std::unexpected(ContainerFailure::no_table));
  EXPECT_EQ(reader.clock().now(), before);
  expect_clean_end(reader);
}

TEST(ReaderAnswers, WindowChoiceFailures) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    bool foreground_only;
    ContainerFailure container;
    DocumentsFailure documents;
  };
  std::vector<Case> cases{
      {"no window", [](json& f) { f["windows"] = json::array(); }, false, ContainerFailure::no_window,
       DocumentsFailure::no_window},
      {"not a Java window", [](json& f) { window(f)["java"] = false; }, false, ContainerFailure::no_window,
       DocumentsFailure::no_window},
      {"another window in front",
       [](json& f) {
         f["windows"].push_back({{"handle", 2002}, {"class", "Navigator"}, {"title", "Browser"}});
         f["foreground"] = 2002;
       },
       true, ContainerFailure::not_in_front, DocumentsFailure::not_in_front},
      {"disabled by a dialog", [](json& f) { window(f)["disabled"] = true; }, false, ContainerFailure::dialog,
       DocumentsFailure::dialog},
      {"modal blocker",
       [](json& f) { window(f)["modalBlocker"] = 77; },
       true, ContainerFailure::dialog, DocumentsFailure::dialog},
      {"dialog behind the window in front",
       [](json& f) { add_second_window(f, "4711")["disabled"] = true; }, true, ContainerFailure::dialog,
       DocumentsFailure::dialog},
      {"no order label", [](json& f) { window(f)["tree"] = tree_showing("offen"); }, false,
       ContainerFailure::no_header, DocumentsFailure::no_header},
      {"two readable windows", [](json& f) { add_second_window(f, "4711"); }, false, ContainerFailure::several,
       DocumentsFailure::several},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fixture = bridge_fixture();
    c.change(fixture);
    StandInReader reader(fixture);
    EXPECT_EQ(answer_read_container(reader.reader(), PAUSE, c.foreground_only), std::unexpected(c.container));
    EXPECT_EQ(answer_read_documents(reader.reader(), PAUSE, c.foreground_only), std::unexpected(c.documents));
    expect_clean_end(reader);
  }
}

TEST(ReaderAnswers, AModalBlockerOfAllOnesIsNoDialog) {
  json fixture = bridge_fixture();
  window(fixture)["modalBlocker"] = ~std::uint64_t{0};
  StandInReader reader(fixture);
  EXPECT_TRUE(answer_read_container(reader.reader(), PAUSE, true));
  expect_clean_end(reader);
}

TEST(ReaderAnswers, OnlyTheWindowInFrontIsReadWhenAsked) {
  json fixture = bridge_fixture();
  add_second_window(fixture, "4711");
  fixture["foreground"] = 1002;
  StandInReader reader(fixture);
  auto answer = answer_read_documents(reader.reader(), PAUSE, true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->frame, 1002);
  expect_clean_end(reader);
}

TEST(ReaderAnswers, WindowReachable) {
  StandInReader reader(bridge_fixture());
  EXPECT_TRUE(answer_window_reachable(reader.reader()));
  json none = bridge_fixture();
  window(none)["title"] = "Java Control Panel";
  StandInReader other(none);
  EXPECT_FALSE(answer_window_reachable(other.reader()));
}

TEST(ReaderAnswers, OpenDocumentPointsIntoTheCreatedCellOfItsRow) {
  StandInReader reader(bridge_fixture());
  // Row 2 lies at y 460..480; "erstellt am" at x 610..710. The window's bounds and
  // the table's visible area come with the point.
  EXPECT_EQ(answer_open_document(reader.reader(), "4711", row("Hotelvoucher"), 1001),
            RowAnswer(RowPoint{{658, 468}, {0, 0, 1200, 900}, {10, 400, 900, 300}}));
  // The first row of a table shorter than its viewport: hits below the rows read
  // like row 0 and must not pull the point down. The description as the reading
  // gave it, markup and blanks already gone.
  auto first = answer_open_document(reader.reader(), "4711", row("Rechnung Flug Palma"), 1001);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->point.y, 429);
  EXPECT_EQ(answer_open_document(reader.reader(), "4712", row("Hotelvoucher"), 1001), NOT_SHOWN);
  EXPECT_EQ(answer_open_document(reader.reader(), "4711", row("Reiseplan"), 1001), NOT_SHOWN);
  expect_clean_end(reader);

  // A table of one row: the hits below it must not pull the point off the row.
  json one_row = bridge_fixture();
  auto& rows = window(one_row)["panels"][1]["children"][0]["table"]["rows"];
  rows = json::array({rows[0]});
  StandInReader single(one_row);
  auto only = answer_open_document(single.reader(), "4711", row("Rechnung Flug Palma"), 1001);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->point.y, 429);
  expect_clean_end(single);

  // Two windows show the order: only the one asked for answers.
  json two = bridge_fixture();
  add_second_window(two, "4711");
  StandInReader both(two);
  EXPECT_TRUE(answer_open_document(both.reader(), "4711", row("Hotelvoucher"), 1002));
  EXPECT_EQ(answer_open_document(both.reader(), "4711", row("Hotelvoucher"), 1003), NOT_SHOWN);
  expect_clean_end(both);
}

TEST(ReaderAnswers, OpenDocumentFindsEachOfTwoRowsOfOneDescriptionAtItsOwnPlace) {
  // A second hotel under the same description (row 3), then a copy of the first
  // voucher's row (row 4).
  json fixture = bridge_fixture();
  auto& rows = window(fixture)["panels"][1]["children"][0]["table"]["rows"];
  json second = rows[2];
  second[2] = "V-7";
  second[4] = "08.02.2025";
  rows.push_back(second);
  rows.push_back(rows[2]);
  StandInReader reader(fixture);
  DocumentRow seventh{{"Voucher", "V-7", "Hotelvoucher", "08.02.2025"}, 0};
  struct Case {
    DocumentRow row;
    std::optional<std::int32_t> table_row;  // where its point must lie; none: no row of the table
  };
  for (const Case& c : {Case{row("Hotelvoucher"), 2}, Case{seventh, 3}, Case{row("Hotelvoucher", 1), 4},
                        Case{row("Hotelvoucher", 2), std::nullopt}, Case{{seventh.document, 1}, std::nullopt}}) {
    SCOPED_TRACE(c.row.document.number + " #" + std::to_string(c.row.occurrence));
    auto answer = answer_open_document(reader.reader(), "4711", c.row, 1001);
    if (!c.table_row) {
      EXPECT_EQ(answer, NOT_SHOWN);
      continue;
    }
    ASSERT_TRUE(answer);
    // Rows are 20 high, the first at 420.
    EXPECT_GE(answer->point.y, 420 + 20 * *c.table_row);
    EXPECT_LT(answer->point.y, 440 + 20 * *c.table_row);
  }
  // A row whose other texts changed since the reading is not that row any more.
  DocumentRow renumbered = row("Reisebestätigung");
  renumbered.document.number = "B-18";
  EXPECT_EQ(answer_open_document(reader.reader(), "4711", renumbered, 1001), NOT_SHOWN);
  expect_clean_end(reader);
}

TEST(ReaderAnswers, OpenDocumentTellsAWindowThatMovedWhileItsRowWasRead) {
  StandInReader reader(bridge_fixture());
  ASSERT_TRUE(answer_open_document(reader.reader(), "4711", row("Hotelvoucher"), 1001));
  auto start = reader.standin().calls();
  ASSERT_TRUE(answer_open_document(reader.reader(), "4711", row("Hotelvoucher"), 1001));
  auto pass = reader.standin().calls() - start;
  // The window's bounds change before the last call of the next pass.
  reader.standin().change_after_calls(reader.standin().calls() + pass - 1,
                                      {{"window", 1001}, {"edit", {{"rect", {5, 0, 1200, 900}}}}});
  EXPECT_EQ(answer_open_document(reader.reader(), "4711", row("Hotelvoucher"), 1001),
            RowAnswer(std::unexpected(RowFailure::moved)));
  // Held still, the window answers with its new bounds.
  EXPECT_EQ(answer_open_document(reader.reader(), "4711", row("Hotelvoucher"), 1001),
            RowAnswer(RowPoint{{658, 468}, {5, 0, 1200, 900}, {10, 400, 900, 300}}));
  expect_clean_end(reader);
}

TEST(ReaderAnswers, OpenDocumentFindsNoPointOutOfViewOrWithoutADate) {
  json scrolled = bridge_fixture();
  auto& table = window(scrolled)["panels"][1]["children"][0]["table"];
  table["scroll"] = 40;  // the first two rows are above the viewport
  StandInReader reader(scrolled);
  EXPECT_EQ(answer_open_document(reader.reader(), "4711", row("Rechnung Flug Palma"), 1001), NOT_SHOWN);
  EXPECT_TRUE(answer_open_document(reader.reader(), "4711", row("Hotelvoucher"), 1001));
  expect_clean_end(reader);

  json undated = bridge_fixture();
  window(undated)["panels"][1]["children"][0]["table"]["rows"][2][4] = "";
  StandInReader other(undated);
  DocumentRow without_date = row("Hotelvoucher");
  without_date.document.created.clear();
  EXPECT_EQ(answer_open_document(other.reader(), "4711", without_date, 1001), NOT_SHOWN);
  expect_clean_end(other);
}

TEST(ReaderAnswers, AHangClosesTheGateUntilTenQuietSeconds) {
  json fixture = bridge_fixture();
  // The twentieth object description takes 4 s: myJACK hangs in the middle of a reading.
  fixture["delays"] = json::array({{{"call", "getAccessibleContextInfo"}, {"skip", 19}, {"count", 1}, {"ms", 4000}}});
  StandInReader reader(fixture);
  LogCapture log;
  EXPECT_EQ(answer_read_documents(reader.reader(), PAUSE, false), std::unexpected(DocumentsFailure::no_answer));
  ASSERT_TRUE(reader.client().hung_since);
  EXPECT_NE(log.text().find("a call to myJACK was given up, the reader waits"), std::string::npos);
  auto put_off = reader.client().put_off;
  EXPECT_FALSE(put_off.empty());

  // While the gate is closed every request is answered at once, without a call.
  auto calls = reader.standin().calls();
  EXPECT_EQ(answer_read_container(reader.reader(), PAUSE, false), std::unexpected(ContainerFailure::unreadable));
  EXPECT_EQ(answer_read_documents(reader.reader(), PAUSE, false), std::unexpected(DocumentsFailure::no_answer));
  EXPECT_EQ(answer_auftrag_now(reader.reader(), reader.clock().now()), std::unexpected(AuftragFailure::no_answer));
  EXPECT_FALSE(answer_window_reachable(reader.reader()));
  EXPECT_EQ(answer_open_document(reader.reader(), "4711", row("Hotelvoucher"), 1001), NOT_SHOWN);
  EXPECT_EQ(reader.standin().calls(), calls);

  reader.clock().advance(9900ms);
  EXPECT_EQ(answer_read_container(reader.reader(), PAUSE, false), std::unexpected(ContainerFailure::unreadable));
  reader.clock().advance(100ms);
  auto released_before = reader.standin().release_count();
  auto answer = answer_read_documents(reader.reader(), PAUSE, false);
  EXPECT_TRUE(answer);
  // What was put off went back first, in the order it came.
  auto releases = reader.standin().releases();
  auto since = static_cast<std::ptrdiff_t>(reader.standin().release_count() - released_before);
  ASSERT_GE(since, static_cast<std::ptrdiff_t>(put_off.size()));
  auto first = releases.end() - since;
  EXPECT_EQ(std::vector(first, first + static_cast<std::ptrdiff_t>(put_off.size())), put_off);
  EXPECT_NE(log.text().find("myJACK answers again"), std::string::npos);
  expect_clean_end(reader);
}

TEST(ReaderAnswers, AHungVmIdFoundByTheHangTestKeepsTheGateClosed) {
  json fixture = bridge_fixture();
  fixture["hangs"] = json::array({{{"vmID", 7}, {"fromMs", 0}, {"toMs", 12000}}});
  // A reading that finds the hang itself saw only part of the window: it answers as
  // the closed gate does, never "no window" or "no label" (which hide the dock).
  {
    StandInReader documents(fixture);
    EXPECT_EQ(answer_read_documents(documents.reader(), PAUSE, false), std::unexpected(DocumentsFailure::no_answer));
    StandInReader auftrag(fixture);
    EXPECT_EQ(answer_auftrag_now(auftrag.reader(), auftrag.clock().now()), std::unexpected(AuftragFailure::no_answer));
  }
  StandInReader reader(fixture);
  LogCapture log;
  EXPECT_EQ(answer_read_container(reader.reader(), PAUSE, false), std::unexpected(ContainerFailure::unreadable));
  EXPECT_NE(log.text().find("myJACK does not answer, the reader waits"), std::string::npos);
  // Still hung after 11 s: the ten quiet seconds start again from then.
  reader.clock().advance(11s);
  EXPECT_EQ(answer_read_container(reader.reader(), PAUSE, false), std::unexpected(ContainerFailure::unreadable));
  reader.clock().advance(9s);
  EXPECT_EQ(answer_read_container(reader.reader(), PAUSE, false), std::unexpected(ContainerFailure::unreadable));
  reader.clock().advance(1s);
  EXPECT_TRUE(answer_read_container(reader.reader(), PAUSE, false));
  expect_clean_end(reader);
}

TEST(ReaderAnswers, RepeatedReadingsOfAnUnchangedWindowSkipTheGridScan) {
  StandInReader reader(bridge_fixture());
  auto scans = HIT_TEST_SCANS.load();
  ASSERT_TRUE(answer_read_documents(reader.reader(), PAUSE, false));
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 1);  // the second read came from the cache
  reader.clock().advance(2s);
  ASSERT_TRUE(answer_read_documents(reader.reader(), PAUSE, false));
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 2);  // once more to confirm the subtrees
  reader.clock().advance(60s);
  ASSERT_TRUE(answer_read_documents(reader.reader(), PAUSE, false));
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 2);
  expect_clean_end(reader);
}

}  // namespace
}  // namespace brelvano
