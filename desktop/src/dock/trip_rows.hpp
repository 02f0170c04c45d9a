// Which file of the trip is the document of which row of the booking program's
// orders: the one rule the dock's list, its hand-over, the stored tie, the merge of
// equal files and the rows read as sent all follow. The program writes the PDFs of all
// rows of a description under one name, so a name never tells a row: only proof does.
// A file stands for a row when the dock took it for that row, or when its bytes are
// those of a PDF the dock took for that row. A file nothing proves to be a row's (one
// added by hand) stands for no row: every row of its name stays free and goes with its
// own PDF, which merges with the file when it is the same.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/booking.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

struct Core;

// A PDF the dock took for a row, by its content's key. The program writes every
// document of a name over the same path, so the file there later may be another row's.
struct TakenContent {
  RowMark row;
  std::string sha256;
  bool operator==(const TakenContent&) const = default;
};

// The name without white space around it and without every trailing ".pdf"/".PDF".
std::string strip_pdf_suffix(std::string_view name);
// The file name ends in ".pdf" or ".PDF" and, without that (and one more ".pdf"
// before it), reads as the description.
bool same_document_name(std::string_view description, std::string_view file_name);

// A row of the order as the dock remembers it.
RowMark row_mark(std::string_view auftrag, const DocumentRow& row);

// The rows these files stand for: each file's stored row, and every row the dock took
// a PDF of the file's content for.
std::set<RowMark> rows_stood_for(const std::vector<BookingFile>& files, const std::vector<TakenContent>& taken);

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
// The same on the trip, with the PDFs the dock took; the trip is stored when a file
// was tied.
bool tie_trip_files(Core& core);

// A file of equal content merges into `kept`: the row the merged file was taken for is
// the newer proof, and `kept` stands for it from now on.
void merge_row(BookingFile& kept, const BookingFile& merged);

}  // namespace brelvano
