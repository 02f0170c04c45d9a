#include "window_auftrag/reader_answers.hpp"

#include <algorithm>

#include "support/text.hpp"
#include "window_auftrag/tables.hpp"
#include "window_auftrag/tree.hpp"

namespace brelvano {

namespace {

constexpr std::int32_t ROW_SCAN_STEP = 6;
constexpr std::int32_t CELL_SCAN_STEP = 16;

bool same_snapshot(const ContainerSnapshot& a, const ContainerSnapshot& b) {
  return a.shown_auftrag == b.shown_auftrag && a.same_customer == b.same_customer && a.rows.size() == b.rows.size() &&
         same_container(a.rows, b.rows, a.rows.size());
}

// Reads twice with the pause between: the first failure as it is, a failing or
// different second read as Changed. A read during which myJACK was found hung saw
// only part of the window (no window, no label), which says nothing about it: that
// answers `hung`, as the closed gate does.
template <class Answer, class Read, class Same>
Answer read_twice(ReaderContext& reader, Clock::Duration pause, typename Answer::error_type hung, Read read,
                  Same same) {
  using Failure = typename Answer::error_type;
  Answer first = read();
  if (reader.client.hung_since) return std::unexpected(hung);
  if (!first) return first;
  reader.pause(pause);
  Answer second = read();
  if (reader.client.hung_since) return std::unexpected(hung);
  if (!second || !same(*first, *second)) return std::unexpected(Failure::changed);
  return first;
}

const TableNode* documents_table(const WindowReading& reading) {
  for (const auto& table : reading.tables)
    if (has_all_columns(table.header, DOCUMENTS_WORDS) && !table.incomplete) return &table;
  return nullptr;
}

std::size_t first_column(const std::vector<std::string>& header, std::string_view word) {
  return static_cast<std::size_t>(
      std::ranges::find_if(header, [&](const std::string& text) { return trim_space(text) == word; }) - header.begin());
}

// The row of the table that `wanted` names: the `occurrence`th of those whose four
// texts equal its document's; the end when there is no such row.
std::vector<std::vector<std::string>>::const_iterator nth_row_like(const TableNode& table, const DocumentRow& wanted) {
  auto cell = [&](const std::vector<std::string>& cells, std::string_view word) {
    std::size_t column = first_column(table.header, word);
    return column < cells.size() ? plain_text(cells[column]) : std::string();
  };
  std::size_t seen = 0;
  for (auto row = table.rows.begin(); row != table.rows.end(); ++row) {
    AuftragDocument document{cell(*row, "Dokumentenart"), cell(*row, "Dokumenten-/Rechnungsnummer"),
                             cell(*row, "Beschreibung"), cell(*row, "erstellt am")};
    if (same_row_texts(document, wanted.document) && seen++ == wanted.occurrence) return row;
  }
  return table.rows.end();
}

// Hit-tests down the middle of the table for the row, then along that row for the
// cell, and checks the cell in the middle of what was found.
std::optional<Point> point_in_cell(ReaderContext& reader, const WindowEntry& entry, const TableNode& table,
                                   std::int32_t row, std::int32_t columns, std::int32_t column,
                                   const std::string& expected) {
  BridgeClient& client = reader.client;
  const Rect& area = table.area;
  auto hit_index = [&](std::int32_t x, std::int32_t y) -> std::optional<PointHit> {
    return context_at_point(client, entry.vm, entry.root.get(), x, y);
  };

  // Only the first run of hits on one cell counts: below the last row the viewport or
  // the table itself answers, and its place in its parent reads like one of the first
  // row (under a table of one row the run would go on down to the viewport's bottom).
  std::int32_t x = area.x + area.width / 2;
  std::optional<std::int32_t> first_y, last_y, cell;
  for (std::int64_t y = std::max(table.table_rect.y, area.y); y < std::int64_t{area.y} + area.height;
       y += ROW_SCAN_STEP) {
    auto hit = hit_index(x, static_cast<std::int32_t>(y));
    if (!hit || hit->index_in_parent / columns != row || (cell && hit->index_in_parent != *cell)) {
      if (first_y) break;
      continue;
    }
    if (!first_y) {
      first_y = static_cast<std::int32_t>(y);
      cell = hit->index_in_parent;
    }
    last_y = static_cast<std::int32_t>(y);
  }
  if (!first_y) return std::nullopt;
  auto ym = static_cast<std::int32_t>((std::int64_t{*first_y} + *last_y) / 2);

  std::int32_t wanted = row * columns + column;
  std::optional<std::int32_t> first_x, last_x;
  for (std::int64_t px = area.x; px < std::int64_t{area.x} + area.width; px += CELL_SCAN_STEP) {
    auto hit = hit_index(static_cast<std::int32_t>(px), ym);
    if (!hit || hit->index_in_parent != wanted) continue;
    if (!first_x) first_x = static_cast<std::int32_t>(px);
    last_x = static_cast<std::int32_t>(px);
  }
  if (!first_x) return std::nullopt;
  auto xm = static_cast<std::int32_t>((std::int64_t{*first_x} + *last_x) / 2);

  auto check = hit_index(xm, ym);
  if (!check || check->index_in_parent != wanted || expected.empty() || plain_text(check->name) != expected)
    return std::nullopt;
  return Point{xm, ym};
}

// The window's bounds as the bridge reports them now.
std::optional<Rect> window_bounds(BridgeClient& client, const WindowEntry& entry) {
  auto info = context_info(client, entry.vm, entry.root.get());
  if (!info) return std::nullopt;
  return info->rect;
}

}  // namespace

AuftragAnswer answer_auftrag_now(ReaderContext& reader, Clock::Instant asked_at) {
  if (reader.client.now() - asked_at > AUFTRAG_FRESHNESS) return std::unexpected(AuftragFailure::no_answer);
  if (!reader_may_call(reader.client)) return std::unexpected(AuftragFailure::no_answer);
  auto read = [&] { return read_shown_auftrag(reader.client, reader.windows); };
  auto same = [](const std::string& a, const std::string& b) { return a == b; };
  return read_twice<AuftragAnswer>(reader, AUFTRAG_PAUSE, AuftragFailure::no_answer, read, same);
}

bool answer_window_reachable(ReaderContext& reader) { return !find_myjack_windows(reader.client).empty(); }

ContainerAnswer answer_read_container(ReaderContext& reader, Clock::Duration pause, bool foreground_only) {
  if (!reader_may_call(reader.client)) return std::unexpected(ContainerFailure::unreadable);
  auto read = [&] { return read_container(reader.client, reader.windows, foreground_only); };
  return read_twice<ContainerAnswer>(reader, pause, ContainerFailure::unreadable, read, same_snapshot);
}

DocumentsAnswer answer_read_documents(ReaderContext& reader, Clock::Duration pause, bool foreground_only) {
  if (!reader_may_call(reader.client)) return std::unexpected(DocumentsFailure::no_answer);
  auto read = [&] { return read_documents(reader.client, reader.windows, foreground_only); };
  return read_twice<DocumentsAnswer>(reader, pause, DocumentsFailure::no_answer, read, same_documents);
}

RowAnswer answer_open_document(ReaderContext& reader, const std::string& auftrag, const DocumentRow& wanted,
                               std::int64_t frame) {
  using enum RowFailure;
  BridgeClient& client = reader.client;
  if (!reader_may_call(client)) return std::unexpected(not_shown);
  refresh_window_contexts(client, reader.windows, find_myjack_windows(client));
  for (auto& entry : reader.windows) {
    if (static_cast<std::int64_t>(entry.window) != frame) continue;
    auto number = window_order_number(client, entry);
    if (!number || *number != auftrag) continue;
    auto bounds_before = window_bounds(client, entry);
    auto reading = read_window(client, entry, *number);
    if (!reading) continue;
    const TableNode* table = documents_table(*reading);
    if (!table) continue;
    auto columns = static_cast<std::int32_t>(table->header.size());
    std::size_t ke = first_column(table->header, "erstellt am");
    auto row = nth_row_like(*table, wanted);
    if (row == table->rows.end()) continue;
    std::string expected = ke < row->size() ? plain_text((*row)[ke]) : std::string();
    auto r = static_cast<std::int32_t>(row - table->rows.begin());
    // The row is found: this window's answer is final.
    auto point = point_in_cell(reader, entry, *table, r, columns, static_cast<std::int32_t>(ke), expected);
    if (!point) return std::unexpected(not_shown);
    // A point read while the window moved belongs to no one set of bounds.
    auto bounds_after = window_bounds(client, entry);
    if (!bounds_after || bounds_after != bounds_before) return std::unexpected(moved);
    return RowPoint{*point, *bounds_after, table->area};
  }
  return std::unexpected(not_shown);
}

}  // namespace brelvano
