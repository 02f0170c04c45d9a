// What the order-window reader answers: the readings of myJACK's window and the
// reasons a reading failed. A failure is written and logged by its name.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano {

// A rectangle in the bridge's coordinates of the window read.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Where a document's row lies, with the window's bounds and the documents table's
// visible area read in the same pass: the point is mapped to the screen only with
// the bounds it was read with.
struct RowPoint {
  Point point;
  Rect window;
  Rect table;
  bool operator==(const RowPoint&) const = default;
};

// One row of an order's documents table.
struct AuftragDocument {
  std::string kind;
  std::string number;
  std::string description;  // the key by which a row is named
  std::string created;
  bool selected = false;
  bool operator==(const AuftragDocument&) const = default;
};

// A row of the documents table as it is opened: the `occurrence`th (from 0) of the
// rows whose four texts equal `document`'s. Two rows of one description are two
// documents, each with its own place and its own PDF.
struct DocumentRow {
  AuftragDocument document;
  std::size_t occurrence = 0;
  bool operator==(const DocumentRow&) const = default;
};

struct DocumentsReading {
  std::string auftrag;
  std::vector<AuftragDocument> documents;
  Rect area;
  std::optional<Rect> slot;
  std::int64_t frame = 0;  // the window read
  Rect window;             // its bounds as the bridge reports them
  bool operator==(const DocumentsReading&) const = default;
};

struct ContainerRow {
  std::string auftrag;
  std::optional<std::string> start_date;  // YYYY-MM-DD
  std::optional<std::string> end_date;
  bool operator==(const ContainerRow&) const = default;
};

struct ContainerSnapshot {
  std::string shown_auftrag;
  std::vector<ContainerRow> rows;
  bool same_customer = false;
  bool operator==(const ContainerSnapshot&) const = default;
};

enum class AuftragFailure : std::uint8_t { no_window, no_header, changed, no_answer };
enum class ContainerFailure : std::uint8_t {
  no_window, not_in_front, dialog, no_header, no_table, several, unreadable, not_in_container, changed, no_answer
};
enum class DocumentsFailure : std::uint8_t {
  no_window, not_in_front, dialog, no_header, no_table, several, unreadable, changed, no_answer
};

// Why a row has no point: it is not on screen (or no answer came), or the window
// moved while it was read.
enum class RowFailure : std::uint8_t { not_shown, moved };

using AuftragAnswer = std::expected<std::string, AuftragFailure>;
using ContainerAnswer = std::expected<ContainerSnapshot, ContainerFailure>;
using DocumentsAnswer = std::expected<DocumentsReading, DocumentsFailure>;
using RowAnswer = std::expected<RowPoint, RowFailure>;

constexpr std::string_view failure_name(AuftragFailure failure) {
  constexpr std::array names{"NoWindow", "NoHeader", "Changed", "NoAnswer"};
  return names[static_cast<std::size_t>(failure)];
}

constexpr std::string_view failure_name(ContainerFailure failure) {
  constexpr std::array names{"NoWindow", "NotInFront", "Dialog",         "NoHeader", "NoTable",
                             "Several",  "Unreadable", "NotInContainer", "Changed",  "NoAnswer"};
  return names[static_cast<std::size_t>(failure)];
}

constexpr std::string_view failure_name(DocumentsFailure failure) {
  constexpr std::array names{"NoWindow", "NotInFront", "Dialog",  "NoHeader", "NoTable",
                             "Several",  "Unreadable", "Changed", "NoAnswer"};
  return names[static_cast<std::size_t>(failure)];
}

}  // namespace brelvano
