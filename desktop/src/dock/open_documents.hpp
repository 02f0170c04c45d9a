// Getting the PDFs of the documents chosen in the dock: the booking program writes a
// document's PDF into its own folders only when the document is opened there, so
// each row is double-clicked in its window (the pointer goes there and back within
// 60 ms), the PDF it writes is found and taken once its size has settled, and the
// booking window is brought back in front of the viewer it opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dock/dock_state.hpp"
#include "pipeline/booking.hpp"
#include "pipeline/sources.hpp"
#include "platform/foreign_windows.hpp"
#include "runtime/runtime.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

struct Core;

inline constexpr std::string_view ROW_NOT_SHOWN_SENTENCE =
    "Ein Dokument ist nicht im Bild. Bitte scrollen Sie die Liste so, dass es zu sehen ist, oder öffnen Sie es mit "
    "Doppelklick.";
inline constexpr std::string_view ORDER_GONE_SENTENCE =
    "Der Vorgang ist nicht mehr im Bild. Bitte öffnen Sie seine Dokumente noch einmal.";
inline constexpr std::string_view NOT_OPENED_SENTENCE =
    "Das Dokument hat sich nicht geöffnet. Bitte öffnen Sie es einmal mit Doppelklick und versuchen Sie es dann noch "
    "einmal.";

// How long the PDF of a double-clicked row may take, how often it is looked for, and
// how far apart its two size readings are.
inline constexpr std::chrono::seconds PDF_WAIT_LIMIT{20};
inline constexpr std::chrono::milliseconds PDF_LOOK_INTERVAL{300};
inline constexpr std::chrono::milliseconds PDF_SETTLE_PAUSE{400};
// The clicks are delivered before the pointer goes back (real time: it holds the
// worker thread, as nothing else may move the pointer meanwhile).
inline constexpr std::chrono::milliseconds CLICK_HOLD{60};
// How often a row is asked for when the window moved between the reading and the click.
inline constexpr int ROW_ASKS = 2;
// After the booking window was asked to come in front of whatever covers the row.
inline constexpr std::chrono::seconds RAISE_WAIT_LIMIT{1};
// How long the viewer may take to come up before the booking window goes back in front.
inline constexpr std::chrono::seconds VIEWER_WAIT_LIMIT{6};
inline constexpr std::chrono::milliseconds FRONT_LOOK_INTERVAL{100};

// The refusal when a chosen row's own PDF is the same as another row's: two rows of
// one description whose files cannot be told apart.
std::string rows_not_apart_sentence(std::string_view description);

// What opening works on: the order's reading and the rows chosen, in the table's order.
struct OpenRequest {
  DocumentsReading reading;
  std::vector<DocumentRow> chosen;
  // When the dock first read this window with this order; none: no PDF counts
  // without being opened.
  std::optional<FirstRead> first_read;
  std::vector<TakenContent> taken;  // the PDFs taken for rows before
};

// A row's PDF as it was taken: where the booking program wrote it, and that version,
// read at once (the program writes the next document of the same name over it).
struct TakenPdf {
  std::filesystem::path path;
  std::string bytes;
  FileVersion version;  // its last write and size when it was read
  std::string sha256;  // of the bytes
  RowMark row;         // the row it was taken for
};

// The PDFs of the chosen rows the trip does not hold yet, in their order, or the
// sentence of the first failure (then none at all). Each PDF taken is remembered in
// the dock's state for its row.
Task<std::expected<std::vector<TakenPdf>, std::string>> open_documents(std::shared_ptr<Core> core,
                                                                       OpenRequest request);

// The newest PDF the booking program wrote lately into its private folders that is a
// regular file of this user named like the document, modified at or after
// `earliest_ns` when given.
std::optional<std::filesystem::path> find_opened_document_file(const std::vector<std::unique_ptr<Source>>& sources,
                                                               std::string_view description,
                                                               std::optional<std::int64_t> earliest_ns);

enum class RowClick : std::uint8_t { clicked, not_sent, moved };

// Double-clicks the point of the booking window `frame` as the user would: only when
// that window is the one under the point (brought to the front once when it is not)
// and still lies at `frame_rect`, the rectangle the point was mapped with (else
// Moved, and the pointer stays where it is); the pointer goes back where it was,
// whatever happened. Clicked when the four button events went out.
Task<RowClick> double_click_row(const Clock& clock, ForeignWindows& windows, ForeignWindow frame,
                                ScreenRect frame_rect, ScreenPoint point);

}  // namespace brelvano
