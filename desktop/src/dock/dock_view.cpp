#include "dock/dock_view.hpp"

#include <algorithm>

#include "app/core.hpp"
#include "support/text.hpp"
#include "window_auftrag/tables.hpp"

namespace brelvano {
DockView build_dock_view(Core& core) {
  auto files = core.booking.with([](Booking& booking) { return booking.files; });
  return core.dock.with([&](DockState& dock) { return dock_view_of(dock, files); });
}

DockView dock_view_of(const DockState& dock, const std::vector<BookingFile>& files) {
  DockView view;
  for (const auto& file : files)
    view.kept.push_back({file.id, strip_pdf_suffix(file.file_name), file.state, file.message, file.overridable});
  if (dock.reading) {
    const DocumentsReading& reading = *dock.reading;
    view.auftrag = reading.auftrag;
    std::set<RowMark> kept = rows_stood_for(rows_of_files(files, RowKnowledge{dock.reading, dock.taken}));
    // The one document of an order is meant when nothing else is.
    bool single = files.empty() && reading.documents.size() == 1 &&
                  std::ranges::none_of(reading.documents, [](const AuftragDocument& d) { return d.selected; });
    for (const auto& row : document_rows(reading.documents)) {
      const AuftragDocument& document = row.document;
      RowMark mark = row_mark(reading.auftrag, row);
      DockDocument shown{document.description, document.kind, document.number, document.created};
      shown.kept = kept.contains(mark);
      shown.chosen = !shown.kept && (document.selected || single);
      shown.sent = dock.handed_over.contains(mark);
      view.documents.push_back(std::move(shown));
    }
  }
  view.open = dock.open;
  view.phase = dock.phase;
  view.message = dock.message;
  view.result = dock.result;
  return view;
}

std::string serialize_dock_view(const DockView& view) { return rec::to_compact(view); }

void publish_dock(Core& core) { core.app->emit_to("dock", "dock", serialize_dock_view(build_dock_view(core))); }

std::set<std::string> shared_descriptions(const DocumentsReading& reading) {
  std::set<std::string> seen, shared;
  for (const auto& document : reading.documents) {
    std::string key = plain_text(document.description);
    if (!seen.insert(key).second) shared.insert(std::move(key));
  }
  return shared;
}

}  // namespace brelvano
