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
    std::set<RowMark> kept = rows_stood_for(rows_of_files(dock.kept_for, dock.taken, reading, files));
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

bool match_document_file(std::string_view description, const BookingFile& file) {
  std::string_view name = file.source ? last_component(*file.source) : std::string_view(file.file_name);
  return same_document_name(description, name);
}

RowMark row_mark(std::string_view auftrag, const DocumentRow& row) {
  const AuftragDocument& d = row.document;
  return {std::string(auftrag), plain_text(d.kind),    plain_text(d.number),
          plain_text(d.description), plain_text(d.created), row.occurrence};
}

std::set<std::string> shared_descriptions(const DocumentsReading& reading) {
  std::set<std::string> seen, shared;
  for (const auto& document : reading.documents) {
    std::string key = plain_text(document.description);
    if (!seen.insert(key).second) shared.insert(std::move(key));
  }
  return shared;
}

std::map<std::string, RowMark> rows_of_files(const std::map<std::string, RowMark>& kept_for,
                                             const std::vector<TakenContent>& taken, const DocumentsReading& reading,
                                             const std::vector<BookingFile>& files) {
  std::vector<RowMark> rows;
  for (const auto& row : document_rows(reading.documents)) rows.push_back(row_mark(reading.auftrag, row));
  auto in_order = [&](const RowMark& mark) { return std::ranges::find(rows, mark) != rows.end(); };
  std::map<std::string, RowMark> stands_for;
  std::vector<const BookingFile*> others;
  for (const auto& file : files) {
    if (auto kept = kept_for.find(file.id); kept != kept_for.end()) {
      if (in_order(kept->second)) stands_for[file.id] = kept->second;
    } else {
      others.push_back(&file);
    }
  }
  // By content: the PDF the dock took for a row of this order, newest first.
  std::erase_if(others, [&](const BookingFile* file) {
    if (!file->sha256) return false;
    auto found = std::find_if(taken.rbegin(), taken.rend(), [&](const TakenContent& t) {
      return t.sha256 == *file->sha256 && in_order(t.row);
    });
    if (found == taken.rend()) return false;
    stands_for[file->id] = found->row;
    return true;
  });
  // By name: the one row of it, else the first of its rows that nothing stands for.
  for (const BookingFile* file : others) {
    std::vector<const RowMark*> named;
    for (const auto& row : rows)
      if (match_document_file(row.description, *file)) named.push_back(&row);
    if (named.size() == 1) {
      stands_for[file->id] = *named[0];
      continue;
    }
    for (const RowMark* row : named) {
      bool free = std::ranges::none_of(stands_for, [&](const auto& entry) { return entry.second == *row; });
      if (free) {
        stands_for[file->id] = *row;
        break;
      }
    }
  }
  return stands_for;
}

std::set<RowMark> rows_stood_for(const std::map<std::string, RowMark>& stands_for) {
  std::set<RowMark> rows;
  for (const auto& [id, row] : stands_for) rows.insert(row);
  return rows;
}

}  // namespace brelvano
