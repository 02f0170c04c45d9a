#include "dock/trip_rows.hpp"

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

// The rows the files without one would be tied to now, by the files' ids: by content,
// the row the PDF of that content was taken for (the newest such PDF); by name, in the
// order on screen, the first row of its name that no file stands for. `stands_for`
// holds the files' own rows and is filled with the ties.
void tie_rows(const std::vector<const BookingFile*>& untied, const RowKnowledge& known,
              std::map<std::string, RowMark>& stands_for) {
  std::vector<const BookingFile*> by_name;
  for (const BookingFile* file : untied) {
    auto taken = std::find_if(known.taken.rbegin(), known.taken.rend(),
                              [&](const TakenContent& t) { return file->sha256 == t.sha256; });
    if (taken != known.taken.rend())
      stands_for[file->id] = taken->row;
    else
      by_name.push_back(file);
  }
  if (!known.reading || by_name.empty()) return;
  std::vector<RowMark> rows;
  for (const auto& row : document_rows(known.reading->documents)) rows.push_back(row_mark(known.reading->auftrag, row));
  for (const BookingFile* file : by_name) {
    for (const RowMark& row : rows) {
      bool free = std::ranges::none_of(stands_for, [&](const auto& entry) { return entry.second == row; });
      if (free && match_document_file(row.description, *file)) {
        stands_for[file->id] = row;
        break;
      }
    }
  }
}

// The files' own rows, and the ties of the files without one (of those `may_tie` lets).
template <typename MayTie>
std::map<std::string, RowMark> rows_with_ties(const std::vector<BookingFile>& files, const RowKnowledge& known,
                                              MayTie may_tie) {
  std::map<std::string, RowMark> stands_for;
  std::vector<const BookingFile*> untied;
  for (const auto& file : files) {
    if (file.row)
      stands_for[file.id] = *file.row;
    else if (may_tie(file))
      untied.push_back(&file);
  }
  tie_rows(untied, known, stands_for);
  return stands_for;
}

}  // namespace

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

std::map<std::string, RowMark> rows_of_files(const std::vector<BookingFile>& files, const RowKnowledge& known) {
  return rows_with_ties(files, known, [](const BookingFile&) { return true; });
}

std::set<RowMark> rows_stood_for(const std::map<std::string, RowMark>& stands_for) {
  std::set<RowMark> rows;
  for (const auto& [id, row] : stands_for) rows.insert(row);
  return rows;
}

bool tie_files_to_rows(std::vector<BookingFile>& files, const RowKnowledge& known) {
  auto stands_for = rows_with_ties(files, known, [](const BookingFile& f) { return f.state != BookingFileState::checking; });
  bool tied = false;
  for (auto& file : files) {
    auto row = stands_for.find(file.id);
    if (file.row || row == stands_for.end()) continue;
    file.row = row->second;
    tied = true;
  }
  return tied;
}

bool tie_trip_files(Core& core) {
  RowKnowledge known = dock_row_knowledge(core);
  // Tied in place, and stored at once (the store finds nothing more to tie).
  bool tied = core.booking.with([&](Booking& booking) { return tie_files_to_rows(booking.files, known); });
  if (tied) save_booking(core);
  return tied;
}

std::vector<TakenContent> row_contents(const std::vector<BookingFile>& files,
                                       const std::map<std::string, RowMark>& stands_for,
                                       std::vector<TakenContent> taken) {
  for (const auto& file : files) {
    auto row = stands_for.find(file.id);
    if (file.sha256 && row != stands_for.end()) taken.push_back({row->second, *file.sha256});
  }
  return taken;
}

std::vector<RowMark> other_rows_with_content(const std::vector<TakenContent>& contents, const RowMark& row,
                                             std::string_view sha256) {
  std::vector<RowMark> others;
  for (const auto& t : contents)
    if (t.row != row && t.sha256 == sha256) others.push_back(t.row);
  return others;
}

RowKnowledge dock_row_knowledge(Core& core) {
  return core.dock.with([](DockState& dock) { return RowKnowledge{dock.reading, dock.taken}; });
}

void dock_rows_sent(Core& core, const std::vector<RowMark>& rows) {
  core.dock.with([&](DockState& dock) { dock.handed_over.insert(rows.begin(), rows.end()); });
}

}  // namespace brelvano
