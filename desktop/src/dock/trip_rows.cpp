/*
 * Matches the booking program's PDF names to document descriptions and ties the trip's files to
 * the rows they came from by SHA-256. rows_stood_for and row_contents gather what the trip and
 * earlier takings already say about rows, and other_rows_with_content finds rows that share one
 * content. tie_trip_files gives each untied, hashed file the row of the latest taking of the same
 * content, then saves the trip.
 */
#include "dock/trip_rows.hpp"

#include <algorithm>

#include "app/core.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

bool ends_in_pdf(std::string_view name) {
  // Only an all-lower or all-upper ".pdf" counts; ".Pdf" does not.
  return name.size() >= 4 && (name.ends_with(".pdf") || name.ends_with(".PDF"));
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
  // At most one inner lower-case ".pdf" is dropped, so "x.pdf.pdf" matches the description "x".
  if (file_name.size() >= 8 && stem.ends_with(".pdf")) stem.remove_suffix(4);
  return plain_text(stem) == plain_text(description);
}

RowMark row_mark(std::string_view auftrag, const DocumentRow& row) {
  const AuftragDocument& d = row.document;
  // The fields are compared in plain form; occurrence keeps apart rows whose fields are all the
  // same.
  return {std::string(auftrag), plain_text(d.kind),    plain_text(d.number),
          plain_text(d.description), plain_text(d.created), row.occurrence};
}

std::set<RowMark> rows_stood_for(const std::vector<BookingFile>& files, const std::vector<TakenContent>& taken) {
  std::set<RowMark> rows;
  for (const auto& file : files) {
    // A row is held when a trip file names it, or when a file's content equals a content taken for
    // that row.
    if (file.row) rows.insert(*file.row);
    if (!file.sha256) continue;
    for (const auto& t : taken)
      if (t.sha256 == *file.sha256) rows.insert(t.row);
  }
  return rows;
}

std::vector<TakenContent> row_contents(const std::vector<BookingFile>& files, std::vector<TakenContent> taken) {
  for (const auto& file : files)
    if (file.sha256 && file.row) taken.push_back({*file.row, *file.sha256});
  return taken;
}

std::vector<RowMark> other_rows_with_content(const std::vector<TakenContent>& contents, const RowMark& row,
                                             std::string_view sha256) {
  std::vector<RowMark> others;
  for (const auto& t : contents)
    if (t.row != row && t.sha256 == sha256) others.push_back(t.row);
  return others;
}

bool tie_files_to_rows(std::vector<BookingFile>& files, const std::vector<TakenContent>& taken) {
  bool tied = false;
  for (auto& file : files) {
    if (file.row || !file.sha256) continue;
    // The search runs from the end, so the latest taking of that content wins when several rows
    // had it.
    auto newest =
        std::find_if(taken.rbegin(), taken.rend(), [&](const TakenContent& t) { return t.sha256 == *file.sha256; });
    if (newest == taken.rend()) continue;
    file.row = newest->row;
    tied = true;
  }
  return tied;
}

bool tie_trip_files(Core& core) {
  // Asked on every reading: most of the time every checked file has its row already.
  bool untied = core.booking.with([](Booking& booking) {
    return std::ranges::any_of(booking.files, [](const BookingFile& f) { return !f.row && f.sha256; });
  });
  if (!untied) return false;
  // The dock's lock alone, then the trip's: never both at once.
  auto taken = core.dock.with([](DockState& dock) { return dock.taken; });
  bool tied = core.booking.with([&](Booking& booking) { return tie_files_to_rows(booking.files, taken); });
  // The trip is saved only when a file gained a row.
  if (tied) save_booking(core);
  return tied;
}

void merge_row(BookingFile& kept, const BookingFile& merged) {
  // A merged file without a row leaves the kept row as it is.
  if (merged.row) kept.row = merged.row;
}

}  // namespace brelvano
