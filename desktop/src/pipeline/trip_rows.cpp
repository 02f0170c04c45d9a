/*
 * Works out which booking-program row each file of the trip stands for, using the file's stored
 * row and its content hash matched against PDFs the dock took for rows. Proofs are computed from
 * files and taken contents, and `tie_trip_files` stores the matched row on untied files so the
 * proof outlives a restart.
 */
#include "pipeline/trip_rows.hpp"

#include <algorithm>

#include "app/core.hpp"

namespace brelvano {

RowProof row_proof(const BookingFile& file) { return {file.row, file.sha256}; }

std::vector<RowProof> row_proofs(const std::vector<BookingFile>& files) {
  std::vector<RowProof> proofs;
  proofs.reserve(files.size());
  for (const auto& file : files) proofs.push_back(row_proof(file));
  return proofs;
}

// A file without a hash adds only its stored row. The set drops a row proved twice.
std::set<RowMark> rows_stood_for(const std::vector<RowProof>& files, const std::vector<TakenContent>& taken) {
  std::set<RowMark> rows;
  for (const auto& file : files) {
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

// Files that already have a row, or no hash, are skipped. Searching from the back picks the last
// match: taken [(A,h),(B,h)] ties a file of hash h to B.
bool tie_files_to_rows(std::vector<BookingFile>& files, const std::vector<TakenContent>& taken) {
  bool tied = false;
  for (auto& file : files) {
    if (file.row || !file.sha256) continue;
    auto newest =
        std::find_if(taken.rbegin(), taken.rend(), [&](const TakenContent& t) { return t.sha256 == *file.sha256; });
    if (newest == taken.rend()) continue;
    file.row = newest->row;
    tied = true;
  }
  return tied;
}

// Between the two locks the files may change. `tie_files_to_rows` checks each file's row again, so
// no row is overwritten.
bool tie_trip_files(Core& core, const std::function<std::vector<TakenContent>()>& taken) {
  bool untied = core.booking.with([](Booking& booking) {
    return std::ranges::any_of(booking.files, [](const BookingFile& f) { return !f.row && f.sha256; });
  });
  if (!untied) return false;
  // Asked for outside the trip's lock: the caller may take a lock of its own.
  std::vector<TakenContent> contents = taken();
  bool tied = core.booking.with([&](Booking& booking) { return tie_files_to_rows(booking.files, contents); });
  if (tied) save_booking(core);
  return tied;
}

void merge_row(BookingFile& kept, const BookingFile& merged) {
  // A merged file without a row leaves `kept`'s row as it was.
  if (merged.row) kept.row = merged.row;
}

}  // namespace brelvano
