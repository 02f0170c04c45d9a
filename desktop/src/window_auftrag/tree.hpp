// What is read of a myJACK window's accessible tree: the order number under the row
// of order tabs, which window to read, and the window's tables and buttons. The
// content is found by hit-testing a grid of points and collecting the subtrees whose
// top is not the frame; a per-window cache of those subtrees spares the grid scan
// while the window stays as it was.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "window_auftrag/bridge_calls.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

// Grid scans of windows so far (the probe's soak run reports it).
inline std::atomic<std::uint64_t> HIT_TEST_SCANS{0};

inline constexpr std::array<std::string_view, 7> CONTAINER_WORDS{"Vorgang",  "Kunde",    "Reise von", "Reise bis",
                                                                  "Reisetyp", "Reiseart", "Zielort"};
inline constexpr std::array<std::string_view, 6> DOCUMENTS_WORDS{
    "Dokumentenart", "Dokumenten-/Rechnungsnummer", "Beschreibung", "erstellt am", "erstellt von", "Webfreigabe"};

inline constexpr std::int32_t CONTAINER_ROW_LIMIT = 31;
inline constexpr std::int32_t DOCUMENTS_ROW_LIMIT = 60;
inline constexpr std::chrono::milliseconds GRID_SCAN_LIMIT{1500};
inline constexpr std::chrono::seconds UNCONFIRMED_KEEP{1};
inline constexpr std::chrono::seconds CONFIRMED_KEEP{30};

// A candidate for the order label or an order tab.
struct LabelNode {
  std::string role;
  std::string name;
  Rect rect;
};

struct TableNode {
  std::vector<std::string> header;             // raw header texts, at most 20
  std::vector<std::vector<std::string>> rows;  // all rows or none
  Rect area;                                   // the scroll pane: the visible part
  Rect table_rect;                             // the table itself; may reach beyond the area
  bool incomplete = true;
};

struct ButtonNode {
  std::string name;
  Rect rect;
};

struct WindowReading {
  std::vector<TableNode> tables;
  std::vector<ButtonNode> buttons;
  std::uint64_t fingerprint = 0;
};

// One readable myJACK window.
struct WindowView {
  std::string auftrag;
  std::optional<WindowReading> reading;  // none: the tree was not readable
  WindowHandle window = 0;
  Rect rect;
};

// Why no window could be read: NoWindow, NotInFront or Dialog.
enum class LocateFailure : std::uint8_t { no_window, not_in_front, dialog };

std::expected<std::string, AuftragFailure> read_shown_auftrag(BridgeClient& client, std::vector<WindowEntry>& cache);
std::expected<std::vector<WindowView>, LocateFailure> locate_reading_window(BridgeClient& client,
                                                                          std::vector<WindowEntry>& cache,
                                                                          bool foreground_only);
std::optional<std::string> window_order_number(BridgeClient& client, const WindowEntry& entry);
std::vector<LabelNode> order_nodes(BridgeClient& client, JavaVm vm, JavaObject root);
std::optional<std::string> find_order_label(const std::vector<LabelNode>& nodes);
bool is_order_tab(const LabelNode& node);
std::optional<std::string> order_number_of(std::string_view name);

std::optional<WindowReading> read_window(BridgeClient& client, WindowEntry& entry, const std::string& auftrag);
std::optional<std::vector<ContextHandle>> read_tree_timed(BridgeClient& client, JavaVm vm, JavaObject root);
std::optional<WindowReading> reread_handles(BridgeClient& client, JavaVm vm, const std::vector<ContextHandle>& handles);

std::optional<std::int32_t> table_row_limit(const std::vector<std::string>& header);
std::string cell_text(BridgeClient& client, JavaVm vm, JavaObject context, std::int32_t index);
bool states_contain(std::string_view states, std::string_view word);
template <std::size_t N>
bool has_all_columns(const std::vector<std::string>& header, const std::array<std::string_view, N>& words);
std::optional<std::size_t> unique_column(const std::vector<std::string>& header, std::string_view word);

// Equal in every field: order number, documents row by row, area, slot, frame, window.
bool same_documents(const DocumentsReading& a, const DocumentsReading& b);

template <std::size_t N>
bool has_all_columns(const std::vector<std::string>& header, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words)
    if (!unique_column(header, word)) return false;
  return true;
}

}  // namespace brelvano
