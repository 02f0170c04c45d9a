/*
 * Reads a booking-program window through its accessible tree. order_nodes walks from the root and
 * collects page tabs and labels, and find_order_label picks from them the single order number
 * below the top row of tabs. read_window gets the tables and buttons: read_tree_timed hit-tests a
 * grid of points and climbs each hit to the top of its subtree, and reread_handles walks those
 * subtrees, reads tables only through their scroll panes and hashes every visible node into a
 * fingerprint. Each WindowEntry's ReadingCache keeps the subtree handles, so the grid scan is
 * skipped while the window seems unchanged.
 */
#include "window_auftrag/tree.hpp"

#include <algorithm>

#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {

namespace {

// Bounds on the walks: the depth of one subtree, the nodes read in one walk (a budget shared by
// the whole recursion), the children tried per node, the viewports tried per scroll pane, the
// header cells read, and the parent steps climbed from a hit.
constexpr int DEPTH_LIMIT = 60;
constexpr int NODE_BUDGET = 3000;
constexpr std::int32_t CHILD_LIMIT = 3000;
constexpr std::int32_t PANE_CHILD_LIMIT = 10;
constexpr std::int32_t HEADER_LIMIT = 20;
constexpr int CLIMB_LIMIT = 60;
// Rescans allowed after a cached reading disagreed; at this count the cache is accepted even
// though the subtrees keep differing.
constexpr std::uint32_t RETRY_LIMIT = 5;
// Grid points lie 150 px apart, the first 75 px right of and 175 px below the window's corner; a
// window 400 wide gets columns at +75, +225 and +375.
constexpr std::int64_t GRID_STEP = 150;
constexpr std::int64_t GRID_FIRST_X = 75;
constexpr std::int64_t GRID_FIRST_Y = 175;
constexpr std::string_view LABEL_PREFIX = "Auftrag: ";
// The name of the window property that is_blocked_by_dialog checks on each window.
constexpr std::string_view MODAL_BLOCKER = "SunAwtModalBlockerProp";

// The fingerprint of the nodes met while collecting. Equal node sequences give
// equal fingerprints; it is never kept beyond the run.
class Fingerprint {
 public:
  // Mixes the bytes in order, so the same texts in another order give another value.
  void bytes(std::string_view data) {
    for (unsigned char b : data) byte(b);
  }
  // XOR, then multiply: each byte changes all later results.
  void byte(unsigned char b) {
    value_ ^= b;
    value_ *= 0x100000001b3ULL;
  }
  // The four bytes of the value, lowest first, so the value does not depend on the host's byte
  // order.
  void number(std::int32_t n) {
    auto u = static_cast<std::uint32_t>(n);
    for (int shift = 0; shift < 32; shift += 8) byte(static_cast<unsigned char>(u >> shift));
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// A negative count becomes 0 and a large one is capped: 5000 children under a limit of 3000 give
// 3000.
std::int32_t child_count(const ContextInfo& info, std::int32_t limit) {
  return std::clamp(info.children_count, 0, limit);
}

// Depth first, children in index order. The budget drops by one before each node is read and is
// shared by the whole walk, so at most NODE_BUDGET nodes are read; an invisible node ends its
// whole branch.
void collect_order_nodes(BridgeClient& client, JavaVm vm, JavaObject context, int depth, bool parent_is_viewport,
                         int& budget, std::vector<LabelNode>& nodes) {
  if (depth > DEPTH_LIMIT || budget == 0) return;
  // A table or list in a scroll pane: its cells are no labels of the window.
  if (parent_is_viewport && is_selectable(client, vm, context)) return;
  --budget;
  auto info = context_info(client, vm, context);
  if (!info || !states_contain(info->states, "visible")) return;
  // Only page tabs and labels are kept, with role, name and rectangle for find_order_label.
  if (info->role == "page tab" || info->role == "label") nodes.push_back({info->role, info->name, info->rect});
  // Handed to the children, so that a selectable view directly under a viewport is skipped.
  bool viewport = info->role == "viewport";
  std::int32_t n = child_count(*info, CHILD_LIMIT);
  for (std::int32_t i = 0; i < n && budget > 0; ++i) {
    JavaRef child = child_at(client, vm, context, i);
    if (child) collect_order_nodes(client, vm, child.get(), depth + 1, viewport, budget, nodes);
  }
}

// The first count cells of a header view, in column order; a missing cell gives an empty text.
std::vector<std::string> header_cells(BridgeClient& client, JavaVm vm, JavaObject header, std::int32_t count) {
  std::vector<std::string> texts;
  for (std::int32_t i = 0; i < count; ++i) texts.push_back(cell_text(client, vm, header, i));
  return texts;
}

// Cells are the table's children in row order: in a 7-column table, row 2 starts at child 14.
std::vector<std::string> read_row(BridgeClient& client, JavaVm vm, JavaObject table, std::int32_t row,
                                  std::int32_t columns) {
  std::vector<std::string> texts;
  for (std::int32_t k = 0; k < columns; ++k) texts.push_back(cell_text(client, vm, table, row * columns + k));
  return texts;
}

// The table shown in a scroll pane: its first viewport whose view is selectable,
// with the header of the first other viewport whose cells name a known table.
std::optional<TableNode> table_in_pane(BridgeClient& client, JavaVm vm, JavaObject pane, std::int32_t children,
                                       Rect area) {
  // Only the first ten children are tried. The selectable view of a viewport is the table; any
  // other view is tried as the header until one names a known table.
  JavaRef table;
  std::optional<std::vector<std::string>> header;
  for (std::int32_t i = 0; i < std::min(children, PANE_CHILD_LIMIT); ++i) {
    JavaRef child = child_at(client, vm, pane, i);
    if (!child) continue;
    auto info = context_info(client, vm, child.get());
    if (!info || info->role != "viewport") continue;
    JavaRef view = child_at(client, vm, child.get(), 0);
    if (!view) continue;
    if (is_selectable(client, vm, view.get())) {
      if (table) return std::nullopt;  // two tables: not one of ours
      table = std::move(view);
    } else if (!header) {
      auto view_info = context_info(client, vm, view.get());
      auto texts = view_info ? header_cells(client, vm, view.get(), child_count(*view_info, HEADER_LIMIT))
                             : std::vector<std::string>{};
      // A header counts only when it names every column of the container or the documents table;
      // that choice also sets the row limit.
      if (table_row_limit(texts)) header = std::move(texts);
    }
  }
  if (!header || !table) return std::nullopt;

  // The header was kept only when table_row_limit answered for it, so the limit has a value.
  std::int32_t limit = *table_row_limit(*header);
  auto columns = static_cast<std::int32_t>(header->size());
  auto info = context_info(client, vm, table.get());
  // Starts incomplete and without rows; returned that way when the table is hidden or its child
  // count is not a whole number of rows.
  TableNode node{*header, {}, area, info ? info->rect : Rect{}, true};
  if (!info || !states_contain(info->states, "visible") || columns == 0 || info->children_count < 0 ||
      info->children_count % columns != 0)
    return node;
  // Rows are the children per column, capped by the table's limit: 70 cells in 7 columns are 10
  // rows, while 700 cells of the container table are capped at 31.
  std::int32_t rows = std::min(limit, info->children_count / columns);
  for (std::int32_t r = 0; r < rows; ++r) {
    node.rows.push_back(read_row(client, vm, table.get(), r, columns));
    // A first cell that reads differently now: the table changed under the reading.
    if (cell_text(client, vm, table.get(), r * columns) != node.rows.back().front()) {
      // Rows are kept all or none, so a half-read table never reaches the caller.
      node.rows.clear();
      return node;
    }
  }
  // Reached only when every row was read and its first cell read the same a second time.
  node.incomplete = false;
  return node;
}

// Walks one subtree like collect_order_nodes. Every visible node adds its role, its name, its
// rectangle and its child count to the fingerprint; the 0xFF byte after each text keeps one text
// from running into the next.
void collect_nodes(BridgeClient& client, JavaVm vm, JavaObject context, int depth, int& budget,
                   WindowReading& reading, Fingerprint& fingerprint) {
  if (depth > DEPTH_LIMIT || budget == 0) return;
  // Tables and lists are read only through their scroll pane.
  if (is_selectable(client, vm, context)) return;
  --budget;
  auto info = context_info(client, vm, context);
  if (!info || !states_contain(info->states, "visible")) return;
  fingerprint.bytes(info->role);
  fingerprint.byte(0xFF);
  fingerprint.bytes(info->name);
  fingerprint.byte(0xFF);
  for (std::int32_t n : {info->rect.x, info->rect.y, info->rect.width, info->rect.height, info->children_count})
    fingerprint.number(n);
  // Buttons are listed by name and rectangle, and the walk goes on into their children.
  if (info->role == "push button") reading.buttons.push_back({info->name, info->rect});
  std::int32_t n = child_count(*info, CHILD_LIMIT);
  // A scroll pane holding a recognised table becomes one TableNode and its children are not
  // walked; other scroll panes are walked like any node.
  if (info->role == "scroll pane") {
    if (auto table = table_in_pane(client, vm, context, n, info->rect)) {
      reading.tables.push_back(std::move(*table));
      return;
    }
  }
  for (std::int32_t i = 0; i < n && budget > 0; ++i) {
    JavaRef child = child_at(client, vm, context, i);
    if (child) collect_nodes(client, vm, child.get(), depth + 1, budget, reading, fingerprint);
  }
}

// The cache is emptied first, so a failed reread leaves no old handles behind. On success it holds
// the new handles, the time, the fingerprint and the retry count, still unconfirmed.
std::optional<WindowReading> store_window_reading(BridgeClient& client, WindowEntry& entry, const std::string& auftrag,
                                                  std::vector<ContextHandle> handles, std::uint32_t retries) {
  entry.cache = ReadingCache{};
  auto reading = reread_handles(client, entry.vm, handles);
  if (!reading) return std::nullopt;
  entry.cache = ReadingCache{auftrag, std::move(handles), client.now(), reading->fingerprint, retries, false};
  return reading;
}

// Compares by rectangle only, as sets: equal sizes, and each scanned rectangle found among the
// cached ones. read_tree_timed keeps the rectangles distinct, so this amounts to equal sets.
bool same_subtrees(const std::vector<ContextHandle>& scanned, const std::vector<ContextHandle>& cached) {
  if (scanned.size() != cached.size()) return false;
  return std::ranges::all_of(scanned, [&](const ContextHandle& s) {
    return std::ranges::any_of(cached, [&](const ContextHandle& c) { return c.rect == s.rect; });
  });
}

// Blocked when the window is disabled, or when it carries the modal-blocker property with a value
// other than 0 or all ones.
bool is_blocked_by_dialog(WindowSystem& windows, WindowHandle window) {
  if (windows.is_disabled(window)) return true;
  std::uint64_t blocker = windows.property(window, MODAL_BLOCKER);
  return blocker != 0 && blocker != ~std::uint64_t{0};
}

}  // namespace

// Takes the order number of each cached window, dropping one equal to the number just before it.
// Anything but one number is no_header: windows showing A and A give A; A and B, or none, fail.
std::expected<std::string, AuftragFailure> read_shown_auftrag(BridgeClient& client, std::vector<WindowEntry>& cache) {
  refresh_window_contexts(client, cache, find_myjack_windows(client));
  if (cache.empty()) return std::unexpected(AuftragFailure::no_window);
  std::vector<std::string> numbers;
  for (const auto& entry : cache)
    if (auto number = window_order_number(client, entry); number && (numbers.empty() || numbers.back() != *number))
      numbers.push_back(std::move(*number));
  if (numbers.size() != 1) return std::unexpected(AuftragFailure::no_header);
  return numbers.front();
}

// Fails as a whole when any listed window is blocked by a dialog, even one that is not read. With
// foreground_only only the front window is read, and it must be among the cached ones.
std::expected<std::vector<WindowView>, LocateFailure> locate_reading_window(BridgeClient& client,
                                                                          std::vector<WindowEntry>& cache,
                                                                          bool foreground_only) {
  auto windows = find_myjack_windows(client);
  refresh_window_contexts(client, cache, windows);
  if (cache.empty()) return std::unexpected(LocateFailure::no_window);
  for (WindowHandle window : windows)
    if (is_blocked_by_dialog(*client.windows, window)) return std::unexpected(LocateFailure::dialog);

  std::vector<WindowEntry*> to_read;
  if (foreground_only) {
    WindowHandle front = client.windows->foreground();
    auto found = std::ranges::find_if(cache, [&](const WindowEntry& entry) { return entry.window == front; });
    if (front == 0 || found == cache.end()) return std::unexpected(LocateFailure::not_in_front);
    to_read.push_back(&*found);
  } else {
    for (auto& entry : cache) to_read.push_back(&entry);
  }

  std::vector<WindowView> views;
  for (WindowEntry* entry : to_read) {
    auto number = window_order_number(client, *entry);
    // A window without an order label is skipped and its cache dropped, so its next reading starts
    // with a grid scan.
    if (!number) {
      entry->cache = ReadingCache{};
      continue;
    }
    auto info = context_info(client, entry->vm, entry->root.get());
    auto reading = read_window(client, *entry, *number);
    // The reading may be none; the view is listed anyway, with its order number and window.
    views.push_back(WindowView{std::move(*number), std::move(reading), entry->window, info ? info->rect : Rect{}});
  }
  return views;
}

std::optional<std::string> window_order_number(BridgeClient& client, const WindowEntry& entry) {
  return find_order_label(order_nodes(client, entry.vm, entry.root.get()));
}

std::vector<LabelNode> order_nodes(BridgeClient& client, JavaVm vm, JavaObject root) {
  std::vector<LabelNode> nodes;
  int budget = NODE_BUDGET;
  collect_order_nodes(client, vm, root, 0, false, budget, nodes);
  return nodes;
}

// Nodes without area are ignored. The top of the tab row is the smallest y of any order tab; tabs
// within 3 px of it form that row, and its bottom is their lowest edge. Tabs at y 40 (height 22)
// and y 42 (height 20) give a bottom of 62, and only labels starting at y 62 or further down can
// hold the order number.
std::optional<std::string> find_order_label(const std::vector<LabelNode>& nodes) {
  std::vector<const LabelNode*> kept;
  for (const auto& node : nodes)
    if (node.rect.width > 0 && node.rect.height > 0) kept.push_back(&node);
  std::optional<std::int64_t> top;
  for (const LabelNode* node : kept)
    if (is_order_tab(*node)) top = std::min<std::int64_t>(top.value_or(node->rect.y), node->rect.y);
  if (!top) return std::nullopt;
  // The bottom of the top row of tabs.
  std::int64_t bottom = *top;
  for (const LabelNode* node : kept)
    if (is_order_tab(*node) && node->rect.y - *top <= 3)
      bottom = std::max<std::int64_t>(bottom, std::int64_t{node->rect.y} + node->rect.height);

  std::optional<std::string> number;
  for (const LabelNode* node : kept) {
    if (node->role != "label" || node->rect.y < bottom) continue;
    auto found = order_number_of(node->name);
    if (!found) continue;
    if (number) return std::nullopt;  // two order labels: no telling which is meant
    number = std::move(found);
  }
  return number;
}

// Labels reading like tab titles count as tabs too, so the tab row is found even where the tabs
// are plain labels.
bool is_order_tab(const LabelNode& node) {
  if (node.role == "page tab") return true;
  return node.role == "label" &&
         (node.name.starts_with("Auftrag: ") || node.name.starts_with("Angebot: ") || node.name.starts_with("Vorgang: "));
}

// The name must be "Auftrag: " (9 characters) followed by 1 to 12 digits: "Auftrag: 4711" gives
// "4711", while "Auftrag: " alone or "Auftrag: 12a" give none.
std::optional<std::string> order_number_of(std::string_view name) {
  if (!name.starts_with(LABEL_PREFIX) || name.size() < 10 || name.size() > 21) return std::nullopt;
  std::string_view digits = name.substr(LABEL_PREFIX.size());
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(digits);
}

// A cache for the same order is used only while all its handles still show at their rectangles. An
// unconfirmed cache is trusted for UNCONFIRMED_KEEP after it was stored; a confirmed one while the
// fingerprint matches, or for CONFIRMED_KEEP. Otherwise the grid is scanned again. A failed reread
// or another order leads to a fresh scan with the retry count back at 0.
std::optional<WindowReading> read_window(BridgeClient& client, WindowEntry& entry, const std::string& auftrag) {
  ReadingCache& cache = entry.cache;
  if (cache.cached_auftrag == auftrag) {
    if (auto reading = reread_handles(client, entry.vm, cache.handles)) {
      auto age = client.now() - cache.stored_at;
      if (!cache.confirmed && age < UNCONFIRMED_KEEP) return reading;
      // An empty list of handles gives an empty walk whose fingerprint always matches another
      // empty one, so it does not count as unchanged.
      if (cache.confirmed && !cache.handles.empty() && reading->fingerprint == cache.fingerprint) return reading;
      if (cache.confirmed && age < CONFIRMED_KEEP) return reading;
      auto scanned = read_tree_timed(client, entry.vm, entry.root.get());
      if (!scanned) return std::nullopt;
      // The same subtrees again, or the window keeps changing: trust the cache.
      if (same_subtrees(*scanned, cache.handles) || cache.retries >= RETRY_LIMIT) {
        cache.fingerprint = reading->fingerprint;
        cache.stored_at = client.now();
        cache.confirmed = true;
        return reading;
      }
      return store_window_reading(client, entry, auftrag, std::move(*scanned), cache.retries + 1);
    }
  }
  auto scanned = read_tree_timed(client, entry.vm, entry.root.get());
  if (!scanned) return std::nullopt;
  return store_window_reading(client, entry, auftrag, std::move(*scanned), 0);
}

// Counts the scan, then hit-tests the grid row by row inside the root's rectangle. Passing the
// GRID_SCAN_LIMIT deadline gives none for the whole scan; each top found is kept once per
// rectangle.
std::optional<std::vector<ContextHandle>> read_tree_timed(BridgeClient& client, JavaVm vm, JavaObject root) {
  HIT_TEST_SCANS.fetch_add(1);
  auto info = context_info(client, vm, root);
  if (!info) return std::nullopt;
  std::int64_t left = info->rect.x, top = info->rect.y;
  std::int64_t right = left + info->rect.width, bottom = top + info->rect.height;
  auto deadline = client.now() + GRID_SCAN_LIMIT;

  std::vector<ContextHandle> handles;
  for (std::int64_t py = top + GRID_FIRST_Y; py < bottom; py += GRID_STEP) {
    for (std::int64_t px = left + GRID_FIRST_X; px < right; px += GRID_STEP) {
      if (client.now() > deadline) {
        log::to("window_auftrag::jab").warn("container: the window took too long to read");
        return std::nullopt;
      }
      // While the client reports a hang, points are passed over unqueried until the deadline or
      // the end of the grid.
      if (client.hung_since) continue;
      JavaRef current = object_at(client, vm, root, static_cast<std::int32_t>(px), static_cast<std::int32_t>(py));
      if (!current) continue;
      bool at_top = false;
      // A hit whose top is not reached within CLIMB_LIMIT steps, or whose climb meets a hang, is
      // dropped.
      for (int step = 0; step < CLIMB_LIMIT; ++step) {
        JavaRef up = parent_of(client, vm, current.get());
        if (client.hung_since) break;
        if (!up) {
          at_top = true;
          break;
        }
        current = std::move(up);
      }
      if (!at_top) continue;
      auto top_info = context_info(client, vm, current.get());
      // The frame itself holds everything; only subtrees of their own are content.
      if (!top_info || top_info->role == "frame") continue;
      // Many grid points land in the same subtree; its rectangle lets it in once.
      if (std::ranges::any_of(handles, [&](const ContextHandle& h) { return h.rect == top_info->rect; })) continue;
      handles.push_back(ContextHandle{std::move(current), top_info->rect});
    }
  }
  return handles;
}

// Every handle must still show at its stored rectangle, or there is no reading. Each subtree then
// gets a budget of its own, but all add to one reading and one fingerprint, in handle order.
std::optional<WindowReading> reread_handles(BridgeClient& client, JavaVm vm, const std::vector<ContextHandle>& handles) {
  for (const auto& handle : handles) {
    auto info = context_info(client, vm, handle.context.get());
    if (!info || !states_contain(info->states, "showing") || info->rect != handle.rect) return std::nullopt;
  }
  WindowReading reading;
  Fingerprint fingerprint;
  for (const auto& handle : handles) {
    int budget = NODE_BUDGET;
    collect_nodes(client, vm, handle.context.get(), 0, budget, reading, fingerprint);
  }
  reading.fingerprint = fingerprint.value();
  return reading;
}

std::optional<std::int32_t> table_row_limit(const std::vector<std::string>& header) {
  // The container's words are tried first, so a header naming the columns of both tables counts as
  // the container.
  if (has_all_columns(header, CONTAINER_WORDS)) return CONTAINER_ROW_LIMIT;
  if (has_all_columns(header, DOCUMENTS_WORDS)) return DOCUMENTS_ROW_LIMIT;
  return std::nullopt;
}

// An empty text for a missing cell or one that cannot be read. A check box reads "true" or "false"
// from its checked state; any other cell reads its name.
std::string cell_text(BridgeClient& client, JavaVm vm, JavaObject context, std::int32_t index) {
  JavaRef child = child_at(client, vm, context, index);
  if (!child) return {};
  auto info = context_info(client, vm, child.get());
  if (!info) return {};
  if (info->role == "check box") return states_contain(info->states, "checked") ? "true" : "false";
  return std::move(info->name);
}

// Splits on commas and trims each part: "enabled, visible,showing" contains "visible". The loop
// runs once past the last comma, so the last part is checked too, and an empty string is one empty
// part.
bool states_contain(std::string_view states, std::string_view word) {
  std::size_t at = 0;
  while (at <= states.size()) {
    std::size_t comma = std::min(states.find(',', at), states.size());
    if (trim_space(states.substr(at, comma - at)) == word) return true;
    at = comma + 1;
  }
  return false;
}

// The index of the only header cell equal to word after trimming; none when it is absent or
// appears twice, which makes has_all_columns fail.
std::optional<std::size_t> unique_column(const std::vector<std::string>& header, std::string_view word) {
  std::optional<std::size_t> column;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (trim_space(header[i]) != word) continue;
    if (column) return std::nullopt;
    column = i;
  }
  return column;
}

bool same_documents(const DocumentsReading& a, const DocumentsReading& b) { return a == b; }

}  // namespace brelvano
