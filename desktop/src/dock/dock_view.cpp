/*
 * Builds the dock page's model from the dock's state and the trip's booking, and sends it as the
 * "dock" event. build_dock_view copies the booking under its own lock and then combines it with
 * the dock's state in dock_view_of. publish_dock serializes that view compactly and emits it. Row
 * marks tie each document row of a reading to the trip's files, and shared_descriptions finds the
 * descriptions that repeat within one reading.
 */
#include "dock/dock_view.hpp"

#include <algorithm>

#include "app/core.hpp"
#include "dock/document_names.hpp"
#include "support/text.hpp"
#include "window_auftrag/tables.hpp"

namespace brelvano {
DockView build_dock_view(Core& core) {
  // The booking is copied and its lock released before the dock lock is taken, so the two locks
  // are never held together.
  Booking booking = core.booking.copy();
  return core.dock->with([&](DockState& dock) { return dock_view_of(dock, booking); });
}

DockView dock_view_of(const DockState& dock, const Booking& booking) {
  DockView view;
  for (const auto& file : booking.files)
    view.kept.push_back({file.id, strip_pdf_suffix(file.file_name), file.state, file.message, file.overridable});
  if (dock.reading) {
    const DocumentsReading& reading = *dock.reading;
    view.auftrag = reading.auftrag;
    // Marks of the rows that the trip's files, and the files that went with a trip, stand for, as
    // rows_stood_for derives them with dock.taken.
    std::set<RowMark> kept = rows_stood_for(row_proofs(booking.files), dock.taken);
    std::set<RowMark> sent = rows_stood_for(booking.went, dock.taken);
    // The one document of an order is meant when nothing else is.
    bool single = booking.files.empty() && reading.documents.size() == 1 &&
                  std::ranges::none_of(reading.documents, [](const AuftragDocument& d) { return d.selected; });
    for (const auto& row : document_rows(reading.documents)) {
      const AuftragDocument& document = row.document;
      RowMark mark = row_mark(reading.auftrag, row);
      DockDocument shown{document.description, document.kind, document.number, document.created};
      shown.kept = kept.contains(mark);
      // A kept row is never also chosen. For example, with no trip files and one unselected
      // document, that document shows as chosen.
      shown.chosen = !shown.kept && (document.selected || single);
      shown.sent = sent.contains(mark);
      view.documents.push_back(std::move(shown));
    }
  }
  view.open = dock.open;
  view.phase = dock.phase;
  view.message = dock.message;
  view.result = dock.result;
  return view;
}

// Texts go in their plain form, and row.occurrence is part of the mark, so two rows with equal
// texts get different marks only through it.
RowMark row_mark(std::string_view auftrag, const DocumentRow& row) {
  const AuftragDocument& d = row.document;
  return {std::string(auftrag), plain_text(d.kind),    plain_text(d.number),
          plain_text(d.description), plain_text(d.created), row.occurrence};
}

std::string serialize_dock_view(const DockView& view) { return rec::to_compact(view); }

void publish_dock(Core& core) { core.app->emit_to("dock", "dock", serialize_dock_view(build_dock_view(core))); }

// A description enters shared on its second sighting, and the set keeps it once: descriptions A,
// B, A, A give {A}.
std::set<std::string> shared_descriptions(const DocumentsReading& reading) {
  std::set<std::string> seen, shared;
  for (const auto& document : reading.documents) {
    std::string key = plain_text(document.description);
    if (!seen.insert(key).second) shared.insert(std::move(key));
  }
  return shared;
}

}  // namespace brelvano
