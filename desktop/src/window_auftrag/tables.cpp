/*
 * Turns the bridge's readings of the booking program's windows into container and documents
 * answers. For each window view, it finds the single table whose header has the required words,
 * checks every row and reduces cells to plain text. one_reading then accepts only the case where
 * exactly one view reads cleanly. Helpers strip tags from cell text, parse DD.MM.YYYY dates into
 * YYYY-MM-DD, and number rows that repeat the same texts.
 */
#include "window_auftrag/tables.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace brelvano {

namespace {

// A container table with more rows than this is refused as unreadable.
constexpr std::size_t CONTAINER_ROWS_MAX = 30;
// Documents rows past this count are skipped without failing the read.
constexpr std::size_t DOCUMENTS_MAX = 60;
// An order number is 1 to 12 ASCII digits.
constexpr std::size_t AUFTRAG_DIGITS_MAX = 12;

// The return after the switch covers a value outside the three named cases.
template <class Failure>
constexpr Failure from_locate(LocateFailure failure) {
  switch (failure) {
    case LocateFailure::no_window: return Failure::no_window;
    case LocateFailure::not_in_front: return Failure::not_in_front;
    case LocateFailure::dialog: return Failure::dialog;
  }
  return Failure::no_window;
}

// The first table whose header has all the words; Several when a later one has
// them too.
template <class Failure, std::size_t N>
std::expected<const TableNode*, Failure> the_table(const WindowReading& reading,
                                                   const std::array<std::string_view, N>& words) {
  const TableNode* found = nullptr;
  for (const auto& table : reading.tables) {
    if (!has_all_columns(table.header, words)) continue;
    // The search stops at the second match, so two matching tables give several even when the
    // first one is wanted.
    if (found) return std::unexpected(Failure::several);
    found = &table;
  }
  if (!found) return std::unexpected(Failure::no_table);
  return found;
}

// A row listing an offer: some word of some cell begins with "angebot".
bool is_offer(const std::vector<std::string>& row) {
  for (const auto& cell : row) {
    std::string text = lower_case(plain_text(cell));
    std::size_t at = 0;
    bool word_start = true;
    while (at < text.size()) {
      std::size_t start = at;
      char32_t c = next_code_point(text, at);
      // Any non-alphanumeric code point starts a new word. So "Reise-Angebot" counts as an offer
      // because the dash starts a word at "angebot", but "Kostenangebot" does not.
      if (!is_alphanumeric(c)) {
        word_start = true;
        continue;
      }
      // This is a byte prefix test, so "angebote" or "angebotsnummer" also mark the row.
      if (word_start && std::string_view(text).substr(start).starts_with("angebot")) return true;
      word_start = false;
    }
  }
  return false;
}

bool is_auftrag(std::string_view text) {
  // For example, "12345" passes, while "", "12 345", "A123" and a 13-digit text fail.
  return !text.empty() && text.size() <= AUFTRAG_DIGITS_MAX &&
         std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

ContainerAnswer container_of_view(const WindowView& view) {
  using enum ContainerFailure;
  if (!view.reading) return std::unexpected(unreadable);
  auto table = the_table<ContainerFailure>(*view.reading, CONTAINER_WORDS);
  if (!table) return std::unexpected(table.error());
  const auto& rows = (*table)->rows;
  // An empty table, or one with more than 30 rows, is refused before any cell is read.
  if (rows.empty() || rows.size() > CONTAINER_ROWS_MAX) return std::unexpected(unreadable);
  const auto& header = (*table)->header;
  std::size_t vorgang = *unique_column(header, "Vorgang");
  std::size_t kunde = *unique_column(header, "Kunde");
  std::size_t von = *unique_column(header, "Reise von");
  std::size_t bis = *unique_column(header, "Reise bis");

  ContainerSnapshot snapshot{view.auftrag, {}, false};
  std::vector<std::string> customers;
  for (const auto& row : rows) {
    // Offer rows are skipped before any check, so they may be short or malformed without failing
    // the read.
    if (is_offer(row)) continue;
    if (row.size() <= std::max({vorgang, kunde, von, bis})) return std::unexpected(unreadable);
    ContainerRow entry{plain_text(row[vorgang]), std::nullopt, std::nullopt};
    if (!is_auftrag(entry.auftrag)) return std::unexpected(unreadable);
    auto start = parse_date_cell(row[von]);
    auto end = parse_date_cell(row[bis]);
    // An empty date cell gives no date and is accepted; only malformed text fails.
    if (!start || !end) return std::unexpected(unreadable);
    entry.start_date = *start;
    entry.end_date = *end;
    // Plain string comparison works because YYYY-MM-DD sorts by date. For example, "2024-03-15" <
    // "2024-03-01" is false, so that row passes.
    if (entry.start_date && entry.end_date && *entry.end_date < *entry.start_date) return std::unexpected(unreadable);
    // A repeated order number among the kept rows fails the whole reading.
    if (contains_auftrag(snapshot.rows, entry.auftrag)) return std::unexpected(unreadable);
    customers.push_back(lower_case(plain_text(row[kunde])));
    snapshot.rows.push_back(std::move(entry));
  }
  if (!contains_auftrag(snapshot.rows, view.auftrag)) return std::unexpected(not_in_container);
  // `customers` is not empty here because the check above needs at least one kept row. An empty
  // first customer name makes same_customer false.
  snapshot.same_customer = !customers.front().empty() && all_same_customer(customers);
  return snapshot;
}

// A free place below the documents table, left of the first button under it, where
// the dock's button fits.
std::optional<Rect> dock_slot(Rect area, const std::vector<ButtonNode>& buttons) {
  // The edges are computed in 64 bits so that x + width cannot overflow int32.
  std::int64_t left_edge = area.x, right_edge = std::int64_t{area.x} + area.width;
  std::int64_t bottom = std::int64_t{area.y} + area.height;
  const ButtonNode* first = nullptr;
  for (const auto& button : buttons) {
    const Rect& r = button.rect;
    if (r.width <= 0 || r.height <= 0) continue;
    // A button counts only if its top lies between 8 above and 48 below the table's bottom edge,
    // and its left edge is strictly inside the table's horizontal span.
    if (r.y < bottom - 8 || r.y > bottom + 48) continue;
    if (r.x <= left_edge || r.x >= right_edge) continue;
    if (!first || r.x < first->rect.x) first = &button;
  }
  if (!first) return std::nullopt;
  std::int64_t bx = first->rect.x;
  // The slot ends 8 left of the button and starts at most 158 left of it, but no further left than
  // 8 right of the table edge. With the table at x=100 and the button at x=400, left is 242 and
  // width is 150. With the button at x=230, left is 108 and width is 114, which is too narrow, so
  // none.
  std::int64_t left = std::max(left_edge + 8, bx - 158);
  std::int64_t width = bx - left - 8;
  if (width < 120) return std::nullopt;
  return Rect{static_cast<std::int32_t>(left), first->rect.y, static_cast<std::int32_t>(width), first->rect.height};
}

DocumentsAnswer documents_of_view(const WindowView& view) {
  using enum DocumentsFailure;
  if (!view.reading) return std::unexpected(unreadable);
  auto table = the_table<DocumentsFailure>(*view.reading, DOCUMENTS_WORDS);
  if (!table) return std::unexpected(table.error());
  // A table the bridge marks incomplete is refused as unreadable.
  if ((*table)->incomplete) return std::unexpected(unreadable);
  const auto& header = (*table)->header;
  std::size_t kind = *unique_column(header, "Dokumentenart");
  std::size_t number = *unique_column(header, "Dokumenten-/Rechnungsnummer");
  std::size_t description = *unique_column(header, "Beschreibung");
  std::size_t created = *unique_column(header, "erstellt am");
  // The first header cell that is blank after trimming is taken as the check-box column; without
  // one, every document stays unselected.
  auto check_box = std::ranges::find_if(header, [](const std::string& text) { return trim_space(text).empty(); });

  DocumentsReading reading;
  reading.auftrag = view.auftrag;
  const auto& rows = (*table)->rows;
  for (std::size_t r = 0; r < std::min(rows.size(), DOCUMENTS_MAX); ++r) {
    const auto& row = rows[r];
    if (row.size() <= std::max({kind, number, description, created})) return std::unexpected(unreadable);
    AuftragDocument document{plain_text(row[kind]), plain_text(row[number]), plain_text(row[description]),
                             plain_text(row[created]), false};
    if (check_box != header.end()) {
      auto column = static_cast<std::size_t>(check_box - header.begin());
      // Only the exact text "true" counts as selected, and a row too short to reach the column
      // stays unselected.
      document.selected = column < row.size() && row[column] == "true";
    }
    // The description names the row, so an empty one fails the whole reading.
    if (document.description.empty()) return std::unexpected(unreadable);
    reading.documents.push_back(std::move(document));
  }
  reading.area = (*table)->area;
  // Without a fitting button, slot is none but the reading still succeeds.
  reading.slot = dock_slot(reading.area, view.reading->buttons);
  // frame records which window was read, so that a later open request can be matched to this same
  // window.
  reading.frame = static_cast<std::int64_t>(view.window);
  reading.window = view.rect;
  return reading;
}

// Exactly one window read cleanly: its reading. Two or more: Several. None: the
// first window's failure; no window showing an order label: NoHeader.
template <class Answer, class Read>
Answer one_reading(const std::vector<WindowView>& views, Read read) {
  using Failure = typename Answer::error_type;
  // No views at all counts as no order label found.
  if (views.empty()) return std::unexpected(Failure::no_header);
  std::optional<Answer> first_failure;
  std::optional<Answer> success;
  for (const auto& view : views) {
    Answer answer = read(view);
    if (answer) {
      // A second clean reading returns several at once, discarding the first success.
      if (success) return std::unexpected(Failure::several);
      success = std::move(answer);
    } else if (!first_failure) {
      first_failure = std::move(answer);
    }
  }
  // With at least one view and no success, the first view's failure is always set.
  return success ? std::move(*success) : std::move(*first_failure);
}

}  // namespace

ContainerAnswer read_container(BridgeClient& client, std::vector<WindowEntry>& cache, bool foreground_only) {
  auto views = locate_reading_window(client, cache, foreground_only);
  // Locate failures are mapped before any table is read.
  if (!views) return std::unexpected(from_locate<ContainerFailure>(views.error()));
  return container_of(*views);
}

DocumentsAnswer read_documents(BridgeClient& client, std::vector<WindowEntry>& cache, bool foreground_only) {
  auto views = locate_reading_window(client, cache, foreground_only);
  if (!views) return std::unexpected(from_locate<DocumentsFailure>(views.error()));
  return documents_of(*views);
}

ContainerAnswer container_of(const std::vector<WindowView>& views) {
  return one_reading<ContainerAnswer>(views, container_of_view);
}

DocumentsAnswer documents_of(const std::vector<WindowView>& views) {
  return one_reading<DocumentsAnswer>(views, documents_of_view);
}

bool same_container(const std::vector<ContainerRow>& a, const std::vector<ContainerRow>& b, std::size_t count) {
  if (a.size() < count || b.size() < count) return false;
  // Compares only the first `count` rows, by all three fields; either list shorter than `count`
  // gives false, and a count of 0 gives true.
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), b.begin());
}

std::string plain_text(std::string_view text) {
  std::string visible;
  visible.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // Text from each '<' up to the next '>' is dropped, so "<b>12</b> 345" keeps "12 345".
    std::size_t open = text.find('<', at);
    visible.append(text.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at));
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('>', open);
    if (close == std::string_view::npos) break;  // an unclosed "<" hides the rest
    at = close + 1;
  }
  std::string out;
  // Rejoins the pieces split_space yields with one space between each.
  for (std::string_view piece : split_space(visible)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

bool same_row_texts(const AuftragDocument& a, const AuftragDocument& b) {
  return a.kind == b.kind && a.number == b.number && a.description == b.description && a.created == b.created;
}

std::vector<DocumentRow> document_rows(const std::vector<AuftragDocument>& documents) {
  std::vector<DocumentRow> rows;
  for (const auto& document : documents) {
    // occurrence counts the earlier rows with the same four texts, so rows A, B, A get 0, 0 and 1.
    auto earlier = std::ranges::count_if(rows, [&](const DocumentRow& row) { return same_row_texts(row.document, document); });
    rows.push_back({document, static_cast<std::size_t>(earlier)});
  }
  return rows;
}

std::expected<std::optional<std::string>, BadDate> parse_date_cell(std::string_view cell) {
  std::string text = plain_text(cell);
  // A blank cell is no date rather than an error.
  if (text.empty()) return std::nullopt;
  auto digits = [](std::string_view part, std::size_t size) {
    return part.size() == size && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  auto first = text.find('.');
  auto second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
  // Exactly two dots are required, so "01.03" and "01.03.2024." both fail.
  if (second == std::string::npos || text.find('.', second + 1) != std::string::npos) return std::unexpected(BadDate{});
  std::string_view view = text;
  std::string_view day = view.substr(0, first), month = view.substr(first + 1, second - first - 1),
                   year = view.substr(second + 1);
  // The widths are exact, so "1.3.2024" fails, while "01.03.2024" becomes "2024-03-01".
  if (!digits(day, 2) || !digits(month, 2) || !digits(year, 4)) return std::unexpected(BadDate{});
  int d = std::stoi(std::string(day)), m = std::stoi(std::string(month)), y = std::stoi(std::string(year));
  // Uses the Gregorian rule: 2000 is a leap year and 1900 is not, so "29.02.1900" fails.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return std::unexpected(BadDate{});
  int length = m == 2 && leap ? 29 : lengths[static_cast<std::size_t>(m - 1)];
  if (d < 1 || d > length) return std::unexpected(BadDate{});
  // The output reorders the digit texts as given, keeping their leading zeros.
  return std::string(year) + "-" + std::string(month) + "-" + std::string(day);
}

bool contains_auftrag(const std::vector<ContainerRow>& rows, std::string_view auftrag) {
  return std::ranges::any_of(rows, [&](const ContainerRow& row) { return row.auftrag == auftrag; });
}

bool all_same_customer(const std::vector<std::string>& customers) {
  // Compares every entry to the first; an empty list gives true.
  return std::ranges::all_of(customers, [&](const std::string& c) { return c == customers.front(); });
}

}  // namespace brelvano
