// Which file of the trip is the document of which row of the booking program's
// orders: the one rule the dock's list and its hand-over both follow. The program
// writes the PDFs of all rows of a description under one name, so a name alone
// never tells a row: what ties a file to its row is stored with the file.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dock/dock_state.hpp"
#include "pipeline/booking.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

// The name without white space around it and without every trailing ".pdf"/".PDF".
std::string strip_pdf_suffix(std::string_view name);
// The file name ends in ".pdf" or ".PDF" and, without that (and one more ".pdf"
// before it), reads as the description.
bool same_document_name(std::string_view description, std::string_view file_name);
// The file of the trip is named like the document: the last part of its source path,
// else its name.
bool match_document_file(std::string_view description, const BookingFile& file);

// A row of the order as the dock remembers it.
RowMark row_mark(std::string_view auftrag, const DocumentRow& row);

// The row each file of the trip stands for, by the file's id, in whichever order that
// row is; a file that stands for none is not in it. A file stands for the row stored
// with it; one without stands for the row `tie_files_to_rows` would tie it to now.
std::map<std::string, RowMark> rows_of_files(const std::vector<BookingFile>& files, const RowKnowledge& known);
// The rows some file stands for: the rows whose document the trip holds.
std::set<RowMark> rows_stood_for(const std::map<std::string, RowMark>& stands_for);

// Ties each checked file of the trip that stands for no row yet to one row: the row
// the dock took a PDF of its content for; else, in the order on screen, the first row
// named like it that no file stands for yet. A file still being checked waits for
// its content. From then on it stands for that row alone, in every order and after a
// restart. Answers whether it tied any.
bool tie_files_to_rows(std::vector<BookingFile>& files, const RowKnowledge& known);

// Ties the files of the trip that can be tied to a row now (the dock shows another
// order) and stores the trip when it tied one; answers whether it did.
bool tie_trip_files(Core& core);

// What is known of the rows' documents by content: the PDFs the dock took for rows,
// and the files of the trip with the rows they stand for.
std::vector<TakenContent> row_contents(const std::vector<BookingFile>& files,
                                       const std::map<std::string, RowMark>& stands_for,
                                       std::vector<TakenContent> taken);
// The rows other than `row` whose document has this content, as far as it is known.
std::vector<RowMark> other_rows_with_content(const std::vector<TakenContent>& contents, const RowMark& row,
                                             std::string_view sha256);

}  // namespace brelvano
