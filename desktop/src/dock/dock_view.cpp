#include "dock/dock_view.hpp"

#include <algorithm>

#include "app/core.hpp"
#include "support/text.hpp"
#include "window_auftrag/tables.hpp"

namespace brelvano {
namespace {

bool ends_in_pdf(std::string_view name) {
  return name.size() >= 4 && (name.ends_with(".pdf") || name.ends_with(".PDF"));
}

// The last part of a path written with either separator.
std::string_view last_component(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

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
    auto own_files = files_of_order(dock.kept_for, reading.auftrag, files);
    // The one document of an order is meant when nothing else is.
    bool single = files.empty() && reading.documents.size() == 1 &&
                  std::ranges::none_of(reading.documents, [](const AuftragDocument& d) { return d.selected; });
    for (const auto& document : reading.documents) {
      DockDocument shown{document.description, document.kind, document.number, document.created};
      shown.kept = match_document_file(document.description, own_files);
      shown.chosen = !shown.kept && (document.selected || single);
      shown.sent = dock.handed_over.contains({reading.auftrag, plain_text(document.description)});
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

std::string strip_pdf_suffix(std::string_view name) {
  std::string_view rest = trim_space(name);
  while (ends_in_pdf(rest)) rest.remove_suffix(4);
  return std::string(rest);
}

bool same_document_name(std::string_view description, std::string_view file_name) {
  if (!ends_in_pdf(file_name)) return false;
  std::string_view stem = file_name.substr(0, file_name.size() - 4);
  if (file_name.size() >= 8 && stem.ends_with(".pdf")) stem.remove_suffix(4);
  return plain_text(stem) == plain_text(description);
}

std::vector<BookingFile> files_of_order(const std::map<std::string, KeptFor>& kept_for, std::string_view auftrag,
                                        const std::vector<BookingFile>& files) {
  std::vector<BookingFile> own;
  for (const auto& file : files) {
    auto kept = kept_for.find(file.id);
    if (kept == kept_for.end() || kept->second.auftrag == auftrag) own.push_back(file);
  }
  return own;
}

bool match_document_file(std::string_view description, const std::vector<BookingFile>& files) {
  return std::ranges::any_of(files, [&](const BookingFile& file) {
    std::string_view name = file.source ? last_component(*file.source) : std::string_view(file.file_name);
    return same_document_name(description, name);
  });
}

}  // namespace brelvano
