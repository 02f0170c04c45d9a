// What the stand-in booking program shows, read from a scenario file: the orders with
// their travel containers and documents, the buttons under the documents table, the
// window's title and size. The layout puts every part at a fixed place in the
// window; the documents table scrolls by whole rows; the bridge fixture describes the
// same parts in screen coordinates.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brelvano::booking_program {

struct Document {
  bool selected = false;
  std::string kind;
  std::string number;
  std::string description;
  std::string created;
  std::string by;
  std::string web;
};

struct Order {
  std::string auftrag;
  std::vector<std::vector<std::string>> container;  // rows of the container table
  std::vector<Document> documents;
};

struct Scenario {
  std::string title;
  int width = 1000;
  int height = 640;
  std::string customer;
  std::vector<std::string> buttons;
  std::vector<Order> orders;
};

std::expected<Scenario, std::string> read_scenario(const std::filesystem::path& file);

// x, y, width, height in the window's own pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct Table {
  Box box;
  std::vector<std::string> header;
  std::vector<int> widths;
  int header_height = 24;
  int row_height = 24;
};

struct Layout {
  std::vector<Box> tabs;
  Box order_label;
  Box customer_label;
  Box container_panel;
  Table container;
  Box documents_panel;
  Table documents;
  std::vector<Box> buttons;
};

Layout layout_of(const Scenario& scenario);

// The rows a table shows whole below its header.
int shown_rows(const Table& table);

// What the window shows: an order, and the documents row at the top of its table.
struct View {
  std::size_t order = 0;
  int first_row = 0;
};

// The first row brought within what a table of `rows` rows can show: from 0 to the
// one that puts the last row at the bottom.
int clamped_first_row(const Table& table, std::size_t rows, int wanted);

// The row of a table of `rows` rows scrolled to `first_row` under a point of the
// window; none where no row is shown.
std::optional<std::size_t> row_at(const Table& table, std::size_t rows, int first_row, int x, int y);

// The cells of an order's rows as the tables show them ("true"/"false" for a tick).
std::vector<std::vector<std::string>> document_cells(const Order& order);

// Where the window lies on screen: its own area's corner, and its rectangle with the
// window manager's frame.
struct Placement {
  int client_x = 0, client_y = 0;
  int frame_x = 0, frame_y = 0, frame_width = 0, frame_height = 0;
  bool operator==(const Placement&) const = default;
};

// The bridge fixture of the window as it shows the view (the stand-in bridge reads it
// again whenever the file changes).
nlohmann::json bridge_fixture(const Scenario& scenario, const View& view, std::uint64_t window,
                              const Placement& placement);

}  // namespace brelvano::booking_program
