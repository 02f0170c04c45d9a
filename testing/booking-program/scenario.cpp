/*
 * Reads a scenario JSON file into orders, documents and buttons, works out where each part sits in
 * the window, and describes that window as a bridge fixture JSON. layout_of is the one source of
 * geometry. shown_rows, clamped_first_row and row_at work from its tables for scrolling and hit
 * tests, and bridge_fixture rebuilds the same layout, so the fixture always matches what the
 * window draws. A View picks the order shown and the first documents row. bridge_fixture turns
 * that row into a pixel scroll and moves every window-relative box by the client corner of a
 * Placement.
 */
#include "scenario.hpp"

#include <algorithm>
#include <fstream>
#include <numeric>

namespace brelvano::booking_program {
namespace {

using json = nlohmann::json;

// Each tab box is this wide, and bridge_fixture makes the tab row tabs.size() * TAB_WIDTH wide.
// With 3 orders the tabs start at x 10, 150 and 290, and the row is 420 wide.
constexpr int TAB_WIDTH = 140;
// The column count sets the equal column widths in layout_of. The bridge's table builder rejects a
// container row whose cell count differs from this header's.
const std::vector<std::string> CONTAINER_HEADER{"Vorgang", "Kunde", "Reise von", "Reise bis",
                                                "Reisetyp", "Reiseart", "Zielort"};
// The empty first heading is the tick column. document_cells emits its seven cells in this column
// order.
const std::vector<std::string> DOCUMENTS_HEADER{"",           "Dokumentenart", "Dokumenten-/Rechnungsnummer",
                                                "Beschreibung", "erstellt am",  "erstellt von",
                                                "Webfreigabe"};
// One width per DOCUMENTS_HEADER column. layout_of sums them, so the documents table is always 900
// wide, whatever the window width.
const std::vector<int> DOCUMENTS_WIDTHS{30, 120, 200, 250, 100, 100, 100};

// Only the position is shifted. Adding the client corner turns a box in window pixels into screen
// pixels.
json rect(const Box& box, int dx, int dy) { return json::array({box.x + dx, box.y + dy, box.width, box.height}); }

// Exact "true"/"false" strings become JSON booleans, which the bridge builds as check boxes; any
// other string stays a label. A container cell reading exactly true or false therefore also shows
// as a tick.
json table(const Table& t, const std::vector<std::vector<std::string>>& rows, int dx, int dy, int first_row = 0) {
  json cells = json::array();
  for (const auto& row : rows) {
    json line = json::array();
    for (const auto& cell : row) {
      if (cell == "true" || cell == "false")
        line.push_back(cell == "true");
      else
        line.push_back(cell);
    }
    cells.push_back(line);
  }
  // scroll is in pixels: first_row 3 with row_height 24 gives 72, and the bridge moves the table
  // up by that much under its header.
  return {{"table",
           {{"rect", rect(t.box, dx, dy)},
            {"header", t.header},
            {"widths", t.widths},
            {"rows", cells},
            {"rowHeight", t.row_height},
            {"headerHeight", t.header_height},
            {"scroll", first_row * t.row_height}}}};
}

}  // namespace

// JSON type and key errors inside the try block come back as the error text. A scenario with no
// order is refused, because layout and fixture code index into the orders.
std::expected<Scenario, std::string> read_scenario(const std::filesystem::path& file) {
  std::ifstream in(file);
  // With exceptions off, a file that is malformed or cannot be opened yields a discarded value,
  // which fails the object check below.
  json data = json::parse(in, nullptr, false);
  if (!data.is_object()) return std::unexpected("the scenario " + file.string() + " is not a JSON object");
  try {
    Scenario s;
    // A missing key keeps the default; a key present with another type throws json::exception,
    // which is caught below.
    s.title = data.value("title", "myJACK - Auftrag");
    // size is [width, height]. Without it the window keeps the Scenario defaults of 1000 by 640;
    // an array shorter than two throws out_of_range, which is caught.
    if (data.contains("size")) {
      s.width = data["size"].at(0).get<int>();
      s.height = data["size"].at(1).get<int>();
    }
    s.customer = data.value("customer", "");
    s.buttons = data.value("buttons", std::vector<std::string>{"Drucken", "Mailen"});
    // at() makes "orders" required; a missing key throws and is reported as a bad scenario.
    for (const json& o : data.at("orders")) {
      Order order;
      order.auftrag = o.at("auftrag").get<std::string>();
      order.container = o.value("container", std::vector<std::vector<std::string>>{});
      // Only "description" is required per document. The other text fields default to empty and
      // "selected" defaults to false.
      for (const json& d : o.value("documents", json::array()))
        order.documents.push_back(Document{d.value("selected", false), d.value("kind", ""), d.value("number", ""),
                                           d.at("description").get<std::string>(), d.value("created", ""),
                                           d.value("by", ""), d.value("web", "")});
      s.orders.push_back(std::move(order));
    }
    // bridge_fixture reads orders.at(view.order) and l.tabs.front(), so at least one order must
    // exist.
    if (s.orders.empty()) return std::unexpected(std::string("the scenario has no order"));
    return s;
  } catch (const json::exception& e) {
    return std::unexpected(std::string("bad scenario: ") + e.what());
  }
}

// Every box is in the window's own pixels; only the panel and container widths and the documents
// panel height follow the scenario size.
Layout layout_of(const Scenario& scenario) {
  Layout l;
  // One tab per order, side by side from x 10.
  for (std::size_t i = 0; i < scenario.orders.size(); ++i)
    l.tabs.push_back({10 + static_cast<int>(i) * TAB_WIDTH, 8, TAB_WIDTH, 24});
  l.order_label = {10, 40, 200, 20};
  l.customer_label = {220, 40, 250, 20};
  l.container_panel = {0, 70, scenario.width, 190};
  l.container = {{10, 76, scenario.width - 20, 176}, CONTAINER_HEADER, {}};
  // Columns share the width equally and the last one takes the remainder. With width 1003 the
  // table is 983 wide: six columns of 140 and a last one of 983 - 840 = 143.
  int column = l.container.box.width / static_cast<int>(CONTAINER_HEADER.size());
  l.container.widths.assign(CONTAINER_HEADER.size(), column);
  l.container.widths.back() = l.container.box.width - column * static_cast<int>(CONTAINER_HEADER.size() - 1);
  // The documents panel runs from y 270 to the window's bottom edge.
  l.documents_panel = {0, 270, scenario.width, scenario.height - 270};
  int table_width = std::accumulate(DOCUMENTS_WIDTHS.begin(), DOCUMENTS_WIDTHS.end(), 0);
  // With the default 24-pixel header and rows, this 240-pixel table shows (240 - 24) / 24 = 9
  // whole rows.
  l.documents = {{10, 276, table_width, 240}, DOCUMENTS_HEADER, DOCUMENTS_WIDTHS};
  // The buttons sit under the documents table's right half, leaving room for the dock
  // to their left.
  int bottom = l.documents.box.y + l.documents.box.height;
  // One 90-wide button per name, every 100 pixels from x 600, placed 10 below the table bottom:
  // 276 + 240 + 10 = 526.
  for (std::size_t i = 0; i < scenario.buttons.size(); ++i)
    l.buttons.push_back({600 + static_cast<int>(i) * 100, bottom + 10, 90, 28});
  return l;
}

// Integer division drops a partly visible row.
int shown_rows(const Table& table) { return (table.box.height - table.header_height) / table.row_height; }

// Example: 12 rows with 9 shown gives last 3, so a wanted 5 becomes 3 and a wanted -1 becomes 0.
// With fewer rows than fit, last is 0 and the table cannot scroll.
int clamped_first_row(const Table& table, std::size_t rows, int wanted) {
  int last = std::max(0, static_cast<int>(rows) - shown_rows(table));
  return std::clamp(wanted, 0, last);
}

// The body excludes the header, so a point on the header gives none. Example: table y 276, header
// 24, point y 310 and first_row 2 give 2 + (310 - 300) / 24 = row 2. Empty space below the last
// row also gives none.
std::optional<std::size_t> row_at(const Table& table, std::size_t rows, int first_row, int x, int y) {
  Box body{table.box.x, table.box.y + table.header_height, table.box.width, table.box.height - table.header_height};
  if (!body.contains(x, y)) return std::nullopt;
  int row = first_row + (y - body.y) / table.row_height;
  if (row >= static_cast<int>(rows)) return std::nullopt;
  return static_cast<std::size_t>(row);
}

// Cell order must follow DOCUMENTS_HEADER. The tick becomes a "true"/"false" string, which table()
// turns back into a boolean.
std::vector<std::vector<std::string>> document_cells(const Order& order) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& d : order.documents)
    rows.push_back({d.selected ? "true" : "false", d.kind, d.number, d.description, d.created, d.by, d.web});
  return rows;
}

// orders.at throws out_of_range when view.order names no order. The layout is recomputed from the
// scenario, so its button boxes line up one to one with scenario.buttons.
json bridge_fixture(const Scenario& scenario, const View& view, std::uint64_t window, const Placement& at) {
  const Order& shown = scenario.orders.at(view.order);
  Layout l = layout_of(scenario);
  // Every rectangle in the tree is shifted by the client corner. The frame's own rect is taken
  // from the placement unshifted, because it already includes the window manager's frame.
  int dx = at.client_x, dy = at.client_y;
  std::vector<std::string> tab_names;
  for (const auto& o : scenario.orders) tab_names.push_back("Auftrag: " + o.auftrag);
  // One box spans all the tabs. The bridge splits it equally, so each page tab is again TAB_WIDTH
  // wide at the same x as in the layout.
  Box tabs{l.tabs.front().x, l.tabs.front().y, static_cast<int>(l.tabs.size()) * TAB_WIDTH, l.tabs.front().height};

  // The table comes first and the buttons after it, so they are children 1 and up of the Dokumente
  // panel.
  json documents_children = json::array({table(l.documents, document_cells(shown), dx, dy, view.first_row)});
  for (std::size_t i = 0; i < scenario.buttons.size(); ++i)
    documents_children.push_back({{"role", "push button"}, {"name", scenario.buttons[i]}, {"rect", rect(l.buttons[i], dx, dy)}});

  json frame = {
      {"handle", window},
      // The hang test asks about a vmID as if it were a window: this one is.
      {"vmID", static_cast<std::int32_t>(window)},
      {"class", "SunAwtFrame"},
      {"title", scenario.title},
      {"rect", json::array({at.frame_x, at.frame_y, at.frame_width, at.frame_height})},
      {"tree",
       json::array({{{"role", "panel"},
                     {"rect", rect({0, 0, scenario.width, 66}, dx, dy)},
                     {"children",
                      json::array({{{"tabs", {{"rect", rect(tabs, dx, dy)}, {"names", tab_names}}}},
                                   {{"role", "label"}, {"name", "Auftrag: " + shown.auftrag},
                                    {"rect", rect(l.order_label, dx, dy)}},
                                   {{"role", "label"}, {"name", scenario.customer},
                                    {"rect", rect(l.customer_label, dx, dy)}}})}}})},
      {"panels",
       json::array({{{"role", "panel"},
                     {"name", "Reisecontainer"},
                     {"rect", rect(l.container_panel, dx, dy)},
                     {"children", json::array({table(l.container, shown.container, dx, dy)})}},
                    {{"role", "panel"},
                     {"name", "Dokumente"},
                     {"rect", rect(l.documents_panel, dx, dy)},
                     {"children", documents_children}}})},
  };
  // "reload" makes the bridge library re-read this file whenever it changes on disk, and this
  // window becomes the foreground window.
  return {{"reload", true}, {"foreground", window}, {"windows", json::array({frame})}};
}

}  // namespace brelvano::booking_program
