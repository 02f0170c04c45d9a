// The search of a window's accessible tree: the order label, the grid scan with its
// cache, and the tables and buttons collected.
#include <gtest/gtest.h>

#include "support/bridge_fixture.hpp"
#include "support/test_support.hpp"
#include "window_auftrag/tree.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using bridge_standin::Call;
using nlohmann::json;
using testing::LogCapture;
using testing::StandInReader;
using testing::bridge_fixture;

// Tabs are 20 px high, so tab(100) ends at y 120.
LabelNode tab(std::int32_t y, std::string name = "Reise") { return {"page tab", std::move(name), {10, y, 100, 20}}; }
LabelNode label(std::int32_t y, std::string name) { return {"label", std::move(name), {10, y, 200, 20}}; }

// The order label must be the only one and lie at or below the bottom of the top row of tabs. Tabs
// at 100 and 102 end at 122, where the label still counts, while a tab at 104 is not part of the
// top row, so the bottom stays 120. A "Vorgang:" label also serves as a tab, an "Angebot:" label
// only as a tab, and a tab with no name and no width is ignored.
TEST(Tree, OrderLabelBelowTheTopRowOfTabs) {
  struct Case {
    std::string name;
    std::vector<LabelNode> nodes;
    std::optional<std::string> number;
  };
  std::vector<Case> cases{
      {"below the tabs", {tab(100), tab(102), label(130, "Auftrag: 4711")}, "4711"},
      {"inside the tab row", {tab(100), tab(102), label(110, "Auftrag: 4711")}, std::nullopt},
      {"right at the bottom", {tab(100), tab(102), label(122, "Auftrag: 4711")}, "4711"},
      {"a lower second row does not count", {tab(100), tab(104), label(122, "Auftrag: 4711")}, "4711"},
      {"two labels", {tab(100), label(130, "Auftrag: 4711"), label(160, "Auftrag: 4712")}, std::nullopt},
      {"an order label counts as a tab", {label(100, "Vorgang: 12"), label(130, "Auftrag: 4711")}, "4711"},
      {"no tabs", {label(130, "Auftrag: 4711")}, std::nullopt},
      {"thirteen digits", {tab(100), label(130, "Auftrag: 1234567890123")}, std::nullopt},
      {"not digits", {tab(100), label(130, "Auftrag: 12a")}, std::nullopt},
      {"an offer label is only a tab", {tab(100), label(130, "Angebot: 4711")}, std::nullopt},
      {"empty tabs are left out", {LabelNode{"page tab", "", {0, 0, 0, 20}}, tab(100), label(110, "Auftrag: 1")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_order_label(c.nodes), c.number);
  }
}

// The name must be exactly "Auftrag: " followed by 1 to 12 ASCII digits: no other case, spacing,
// trailing space or full-width digit.
TEST(Tree, OrderNumberOfALabel) {
  EXPECT_EQ(order_number_of("Auftrag: 1"), "1");
  EXPECT_EQ(order_number_of("Auftrag: 123456789012"), "123456789012");
  for (std::string_view name : {"Auftrag: ", "Auftrag:1", "auftrag: 1", "Auftrag: 1 ", "Auftrag:  1", "Auftrag: ４"})
    EXPECT_EQ(order_number_of(name), std::nullopt) << name;
}

TEST(Tree, OrderShownAcrossWindows) {
  // Copies the first window as handle 1002 and renames the second child of its first tree node,
  // where the order label sits.
  auto fixture_with = [](std::string second_label) {
    json fixture = bridge_fixture();
    json second = fixture["windows"][0];
    second["handle"] = 1002;
    second["tree"][0]["children"][1]["name"] = second_label;
    fixture["windows"].push_back(second);
    return fixture;
  };
  StandInReader same(fixture_with("Auftrag: 4711"));
  // Windows agreeing on 4711 give that number and disagreeing ones give no_header. A window
  // without an order label is left out, and no windows at all give no_window.
  EXPECT_EQ(read_shown_auftrag(same.client(), same.windows()), AuftragAnswer("4711"));
  StandInReader different(fixture_with("Auftrag: 4712"));
  EXPECT_EQ(read_shown_auftrag(different.client(), different.windows()), std::unexpected(AuftragFailure::no_header));
  StandInReader unlabelled(fixture_with("Kunde"));
  EXPECT_EQ(read_shown_auftrag(unlabelled.client(), unlabelled.windows()), AuftragAnswer("4711"));
  json none = bridge_fixture();
  none["windows"] = json::array();
  StandInReader empty(none);
  EXPECT_EQ(read_shown_auftrag(empty.client(), empty.windows()), std::unexpected(AuftragFailure::no_window));
}

// One grid scan of a 1000 × 800 window makes 35 hit tests and bumps the global scan counter once.
// The handles it finds are the two content panels, whose rects come from the fixture and may reach
// past the window.
TEST(Tree, TheGridHitTestsEveryHundredFiftyPixels) {
  json fixture = bridge_fixture();
  fixture["windows"][0]["rect"] = {0, 0, 1000, 800};
  StandInReader reader(fixture);
  refresh_window_contexts(reader.client(), reader.windows(), find_myjack_windows(reader.client()));
  auto& entry = reader.windows().front();
  auto hits = reader.standin().calls(Call::context_at);
  auto scans = HIT_TEST_SCANS.load();
  auto handles = read_tree_timed(reader.client(), entry.vm, entry.root.get());
  EXPECT_EQ(reader.standin().calls(Call::context_at) - hits, 35u);
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 1);
  // The two content panels, not the frame.
  ASSERT_TRUE(handles);
  ASSERT_EQ(handles->size(), 2u);
  EXPECT_EQ((*handles)[0].rect, (Rect{0, 120, 1200, 250}));
  EXPECT_EQ((*handles)[1].rect, (Rect{0, 380, 1200, 460}));
}

// With each hit test delayed by 100 ms, the scan takes too long: the reading is dropped and a
// warning logged. The window is still not marked hung, and ending the reader still releases every
// reference.
TEST(Tree, ASlowGridScanGivesNoReading) {
  json fixture = bridge_fixture();
  fixture["delays"] = json::array({{{"call", "getAccessibleContextAt"}, {"ms", 100}}});
  StandInReader reader(fixture);
  LogCapture log;
  refresh_window_contexts(reader.client(), reader.windows(), find_myjack_windows(reader.client()));
  auto& entry = reader.windows().front();
  EXPECT_FALSE(read_tree_timed(reader.client(), entry.vm, entry.root.get()));
  EXPECT_FALSE(reader.client().hung_since);
  EXPECT_NE(log.text().find("[WARN] container: the window took too long to read"), std::string::npos);
  reader.end_reader();
  EXPECT_EQ(reader.standin().live_references(), 0);
}

// A window whose one content panel holds the given node.
json window_with(json node) {
  json fixture = bridge_fixture();
  // The given node becomes the only child of the window's only panel.
  fixture["windows"][0]["panels"] = json::array({{{"rect", {0, 120, 1200, 700}}, {"children", {node}}}});
  return fixture;
}

// Contexts are refreshed before each reading, and the window is read for order 4711.
std::optional<WindowReading> reading_of(StandInReader& reader) {
  refresh_window_contexts(reader.client(), reader.windows(), find_myjack_windows(reader.client()));
  return read_window(reader.client(), reader.windows().front(), "4711");
}

// Takes the documents table from the fixture's second panel and fills it with unticked rows
// "Dokument 0" upwards. It then adds extra_cells stray children to the table.
json documents_table(int rows, int extra_cells = 0) {
  json table = bridge_fixture()["windows"][0]["panels"][1]["children"][0];
  table["table"]["rows"] = json::array();
  for (int r = 0; r < rows; ++r)
    table["table"]["rows"].push_back({false, "Rechnung", "R", "Dokument " + std::to_string(r), "01.01.2025", "a", "ja"});
  table["table"]["extraCells"] = extra_cells;
  return table;
}

// A documents table of 75 rows is cut to 60 yet counts as complete; its area is the visible pane
// and its table rect the whole table. A container table is cut to 31 rows, one above the 30 that
// container_of accepts, so an overlong table still fails that check.
TEST(Tree, TableRowLimitsAndBrokenTables) {
  {
    StandInReader reader(window_with(documents_table(75)));
    auto reading = reading_of(reader);
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->tables.size(), 1u);
    EXPECT_EQ(reading->tables[0].rows.size(), 60u);
    EXPECT_FALSE(reading->tables[0].incomplete);
    EXPECT_EQ(reading->tables[0].area, (Rect{10, 400, 900, 300}));
    EXPECT_EQ(reading->tables[0].table_rect, (Rect{10, 420, 900, 1500}));
  }
  {
    json container = bridge_fixture()["windows"][0]["panels"][0]["children"][0];
    auto& rows = container["table"]["rows"];
    for (int r = 0; rows.size() < 40; ++r) rows.push_back(rows[0]);
    StandInReader reader(window_with(container));
    auto reading = reading_of(reader);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->tables[0].rows.size(), 31u);
  }
  {
    // 7 header cells, 14 + 6 children: not a whole number of rows.
    StandInReader reader(window_with(documents_table(2, 6)));
    auto reading = reading_of(reader);
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->tables[0].incomplete);
    // A broken table is kept, but with no rows.
    EXPECT_TRUE(reading->tables[0].rows.empty());
  }
  {
    json twice = documents_table(2);
    // A repeated title drops the table from the reading altogether.
    twice["table"]["header"][6] = "Beschreibung";
    StandInReader reader(window_with(twice));
    auto reading = reading_of(reader);
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->tables.empty());
  }
}

// A pane with two viewports, each holding something selectable, is not taken as one table. Its
// children are walked like any others, so its button is still collected.
TEST(Tree, APaneWithTwoTablesIsCollectedAsOrdinaryNodes) {
  json table = documents_table(1)["table"];
  json pane = {{"role", "scroll pane"},
               {"rect", {10, 400, 900, 300}},
               {"children",
                {{{"role", "viewport"}, {"rect", {10, 420, 900, 280}}, {"children", {{{"selectable", true}, {"role", "list"}}}}},
                 {{"role", "viewport"}, {"rect", {10, 420, 900, 280}}, {"children", {{{"selectable", true}, {"role", "table"}}}}},
                 {{"role", "push button"}, {"name", "Im Bereich"}, {"rect", {20, 430, 50, 20}}}}}};
  StandInReader reader(window_with(pane));
  auto reading = reading_of(reader);
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->tables.empty());
  ASSERT_EQ(reading->buttons.size(), 1u);
  EXPECT_EQ(reading->buttons[0].name, "Im Bereich");
}

// Check-box cells are read as the text "true" or "false" under a blank title, and description
// cells keep their markup; plain_text is applied later, in documents_of.
TEST(Tree, CheckBoxCellsReadTrueOrFalse) {
  StandInReader reader(bridge_fixture());
  auto reading = reading_of(reader);
  ASSERT_TRUE(reading);
  ASSERT_EQ(reading->tables.size(), 2u);
  const auto& documents = reading->tables[1];
  EXPECT_EQ(documents.header.front(), "");
  EXPECT_EQ(documents.rows[0][0], "true");
  EXPECT_EQ(documents.rows[1][0], "false");
  EXPECT_EQ(documents.rows[0][3], "<html>Rechnung <b>Flug</b>  Palma</html>");  // raw here
  EXPECT_EQ(reading->buttons.size(), 2u);
}

// The first reading scans and caches the handles for 4711 unconfirmed. A reading before 1 s reuses
// them, and the one at 1 s scans again and confirms them. After that, a changed fingerprint still
// rereads the cached subtrees until 30 s have passed, when one scan confirms the new fingerprint;
// while it holds, no scan follows even after 60 s.
TEST(Tree, TheCacheIsConfirmedAndThenKeptWhileTheFingerprintHolds) {
  StandInReader reader(bridge_fixture());
  auto scans = HIT_TEST_SCANS.load();
  ASSERT_TRUE(reading_of(reader));
  auto& cache = reader.windows().front().cache;
  EXPECT_EQ(cache.cached_auftrag, "4711");
  EXPECT_EQ(cache.handles.size(), 2u);
  EXPECT_FALSE(cache.confirmed);
  reader.clock().advance(999ms);
  ASSERT_TRUE(reading_of(reader));
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 1);
  reader.clock().advance(1ms);
  ASSERT_TRUE(reading_of(reader));
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 2);
  EXPECT_TRUE(cache.confirmed);

  // A button renamed in place: a new fingerprint, yet the subtrees are kept for 30 s.
  ASSERT_TRUE(reader.standin().apply({{"window", 1001}, {"edit", {{"panel", 1}, {"path", {1}}, {"name", "Drucken..."}}}}));
  reader.clock().advance(29s);
  auto renamed = reading_of(reader);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->buttons[0].name, "Drucken...");
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 2);
  reader.clock().advance(1s);
  ASSERT_TRUE(reading_of(reader));
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 3);
  EXPECT_TRUE(cache.confirmed);
  EXPECT_EQ(cache.fingerprint, renamed->fingerprint);
  reader.clock().advance(60s);
  ASSERT_TRUE(reading_of(reader));
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 3);

  // Replaced panels are new objects: the reread fails and a scan follows at once.
  json panels = bridge_fixture()["windows"][0]["panels"];
  ASSERT_TRUE(reader.standin().apply({{"window", 1001}, {"panels", panels}}));
  auto reading = reading_of(reader);
  ASSERT_TRUE(reading);
  // The reread of the stale handles failed, so this name comes from the fresh scan. The cache
  // starts over unconfirmed, with no retries.
  EXPECT_EQ(reading->buttons[0].name, "Drucken");
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 4);
  EXPECT_FALSE(cache.confirmed);
  EXPECT_EQ(cache.retries, 0u);
}

// Each second adds a panel under a new grid point, so every scan finds a set different from the
// cached one: the handles grow and retries count up while the cache stays unconfirmed. After five
// retries, the next scan confirms the cache as it is, without the sixth panel.
TEST(Tree, AWindowThatKeepsChangingIsTrustedAfterFiveRetries) {
  StandInReader reader(bridge_fixture());
  ASSERT_TRUE(reading_of(reader));
  auto& cache = reader.windows().front().cache;
  // Every second one more small panel under a grid point: the subtrees found so far
  // stay as they were, but each scan finds a set of its own.
  auto add_panel = [&](int k) {
    // Square panels of 30 px at y 160 and x 60 + 150k, so 210 for k 1 up to 960 for k 6.
    json panel = {{"role", "panel"}, {"rect", {60 + 150 * k, 160, 30, 30}}};
    ASSERT_TRUE(reader.standin().apply({{"window", 1001}, {"addPanels", json::array({panel})}}));
    reader.clock().advance(1s);
    ASSERT_TRUE(reading_of(reader));
  };
  for (std::uint32_t round = 1; round <= 5; ++round) {
    add_panel(static_cast<int>(round));
    EXPECT_EQ(cache.retries, round);
    EXPECT_FALSE(cache.confirmed);
    EXPECT_EQ(cache.handles.size(), 2u + round);
  }
  add_panel(6);
  EXPECT_TRUE(cache.confirmed);
  EXPECT_EQ(cache.retries, 5u);
  EXPECT_EQ(cache.handles.size(), 7u);  // the cached ones are kept
}

// A reading for another order scans again even though the cache is fresh, and records the new
// order. Ending the reader then leaves no reference live and no misuse.
TEST(Tree, AnotherOrderNumberScansAgain) {
  StandInReader reader(bridge_fixture());
  auto scans = HIT_TEST_SCANS.load();
  ASSERT_TRUE(reading_of(reader));
  refresh_window_contexts(reader.client(), reader.windows(), find_myjack_windows(reader.client()));
  ASSERT_TRUE(read_window(reader.client(), reader.windows().front(), "4712"));
  EXPECT_EQ(HIT_TEST_SCANS.load(), scans + 2);
  EXPECT_EQ(reader.windows().front().cache.cached_auftrag, "4712");
  reader.end_reader();
  EXPECT_EQ(reader.standin().live_references(), 0);
  EXPECT_TRUE(reader.standin().misuses().empty());
}

// Header titles are trimmed before matching, a container header allows 31 rows, and a repeated
// title has no unique column and no row limit. State lists are split at commas, spaces ignored,
// and matched word by word, so "invisible" does not contain "visible".
TEST(Tree, HeaderAndStateWords) {
  std::vector<std::string> header{" Vorgang", "Kunde ", "Reise von", "Reise bis", "Reisetyp", "Reiseart", "Zielort"};
  EXPECT_EQ(table_row_limit(header), 31);
  EXPECT_EQ(unique_column(header, "Kunde"), 1u);
  header.push_back("Kunde");
  EXPECT_EQ(unique_column(header, "Kunde"), std::nullopt);
  EXPECT_EQ(table_row_limit(header), std::nullopt);
  EXPECT_TRUE(states_contain("enabled, visible,showing", "visible"));
  EXPECT_FALSE(states_contain("enabled,invisible", "visible"));
  EXPECT_FALSE(states_contain("", "visible"));
}

}  // namespace
}  // namespace brelvano
