// Which file of the trip is the document of which row of the booking program's
// orders: the one rule the dock's list, its hand-over, the stored tie, the merge of
// equal files and the rows read as sent all follow. The program writes the PDFs of all
// rows of a description under one name, so a name never tells a row: only proof does.
// A file stands for a row when the dock took it for that row, or when its bytes are
// those of a PDF the dock took for that row. A file nothing proves to be a row's (one
// added by hand) stands for no row: every row of its name stays free and goes with its
// own PDF, which merges with the file when it is the same.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/booking.hpp"

namespace brelvano {

struct Core;

// A PDF the dock took for a row, by its content's key. The program writes every
// document of a name over the same path, so the file there later may be another row's.
struct TakenContent {
  RowMark row;
  std::string sha256;
  bool operator==(const TakenContent&) const = default;
};

// What of the file the rule looks at.
RowProof row_proof(const BookingFile& file);
std::vector<RowProof> row_proofs(const std::vector<BookingFile>& files);

// The rows these files stand for: each file's stored row, and every row the dock took
// a PDF of the file's content for.
std::set<RowMark> rows_stood_for(const std::vector<RowProof>& files, const std::vector<TakenContent>& taken);

// What is known of the rows' documents by content: the PDFs taken for rows, and the
// files of the trip with their stored rows.
std::vector<TakenContent> row_contents(const std::vector<BookingFile>& files, std::vector<TakenContent> taken);
// The rows other than `row` whose document has this content, as far as it is known.
std::vector<RowMark> other_rows_with_content(const std::vector<TakenContent>& contents, const RowMark& row,
                                             std::string_view sha256);

// Stores with each checked file that has no row yet the row the dock took a PDF of its
// content for (the newest such PDF), so that the proof outlives a restart. Answers
// whether it tied any.
bool tie_files_to_rows(std::vector<BookingFile>& files, const std::vector<TakenContent>& taken);
// The same on the trip; `taken` is asked for the PDFs taken only when a checked file
// has no row (most of the time each has its row already). The trip is stored when a
// file was tied.
bool tie_trip_files(Core& core, const std::function<std::vector<TakenContent>()>& taken);

// A file of equal content merges into `kept`: the row the merged file was taken for is
// the newer proof, and `kept` stands for it from now on.
void merge_row(BookingFile& kept, const BookingFile& merged);

}  // namespace brelvano
