// The docked side window's state, kept by Core, and the operations the rest of the
// program calls on the dock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/records.hpp"
#include "pipeline/booking.hpp"
#include "pipeline/trip_rows.hpp"
#include "platform/foreign_windows.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

struct Core;

// What the dock is doing. Collecting and sending mean a hand-over job runs.
enum class DockPhase : std::uint8_t { idle, collecting, sending, failed };

// What the last hand-over became, shown in the dock's list.
struct HandOverResult {
  TransferStatus status = TransferStatus::failed;
  std::optional<Trip> trip;
  std::optional<std::string> draft_id;
  std::string message;
  std::size_t documents = 0;
};

// The PDFs taken for rows that are remembered, the oldest forgotten first.
inline constexpr std::size_t TAKEN_CONTENTS_LIMIT = 200;

// When the dock first read this window showing this order, as files are stamped, and
// the descriptions that more than one row had in some reading since: a file of such
// a name may be any of them.
struct FirstRead {
  std::string auftrag;
  std::int64_t frame = 0;
  std::int64_t at_ns = 0;
  std::set<std::string> shared;  // plain descriptions
  bool operator==(const FirstRead&) const = default;
};

struct DockState {
  // The last usable reading of the order on screen; none after the dock was hidden
  // for lack of one.
  std::optional<DocumentsReading> reading;
  bool open = false;  // the dock's document list is open
  DockPhase phase = DockPhase::idle;
  std::optional<std::string> message;  // the sentence of a failed hand-over
  // The hand-over failed on a refused file of the trip: the failure goes once no file
  // is refused. Any other failure stays until the next hand-over (the transfer's own
  // save of the trip comes after it and must not wipe it).
  bool failed_on_refusal = false;
  std::optional<HandOverResult> result;
  // The list height the page measured (logical pixels); the dock sizes itself from it.
  std::optional<double> fitted_height;
  // A PDF of the booking program counts as an order's document without opening it
  // only when it was written after this; kept across a hide, new for another order or
  // window.
  std::optional<FirstRead> first_read;
  // Every PDF taken for a row in this run and this pairing, newest last.
  std::vector<TakenContent> taken;
};

enum class DockDisplay : std::uint8_t { shown, list_open, hidden };

// Where the dock window is on screen, written by each placement on the UI thread and
// read by the hooks and the task (which shift it along with a moved booking window
// and mark it hidden). Screen pixels.
struct DockGeometry {
  ForeignWindow myjack_window = 0;
  ScreenRect myjack_rect;
  ForeignWindow dock_window = 0;
  ScreenRect dock_rect;   // where the dock's own area was put
  ScreenRect frame_rect;  // the window with its frame, as last placed
  ScreenRect area_rect;   // the documents table on screen
  DockDisplay display = DockDisplay::hidden;
};

// The manual trip changed: the dock sizes itself again and leaves a hand-over that
// failed on a refused file once no file is refused any more.
void dock_booking_changed(Core& core, bool any_refused);

// The pairing is gone: the dock hides and forgets the order, what it showed and the
// PDFs it took; a running hand-over stops before its next click.
void dock_pairing_forgotten(Core& core);

// Sizes the dock from what it shows and has the UI thread place it beside the booking
// program's buttons; nothing without a reading.
void place_dock(Core& core);

// Sends the dock's view to the dock page; failures are dropped.
void publish_dock(Core& core);

}  // namespace brelvano
