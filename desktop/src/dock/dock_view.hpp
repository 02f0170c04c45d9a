// The dock page's model: the order's documents with what the trip being put together
// already holds, the trip's files, and what the dock is doing. The event "dock" and
// the command dock_view carry it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dock/dock_state.hpp"
#include "pipeline/booking.hpp"

namespace brelvano {

struct DockDocument {
  std::string description;
  std::string kind;
  std::string number;
  std::string created;
  bool chosen = false;  // ticked when the list opens
  bool sent = false;    // this row was handed over in this run
  bool kept = false;    // a file of the trip is this row's document
};

struct DockKeptFile {
  std::string id;
  std::string name;
  BookingFileState state = BookingFileState::checking;
  std::optional<std::string> message;
  bool overridable = false;
};

struct DockView {
  std::string auftrag;
  std::vector<DockDocument> documents;
  std::vector<DockKeptFile> kept;
  bool open = false;
  DockPhase phase = DockPhase::idle;
  std::optional<std::string> message;
  std::optional<HandOverResult> result;
};

// The view of the dock's state and the trip's files at this moment (the two locks
// one after the other, never together).
DockView build_dock_view(Core& core);
DockView dock_view_of(const DockState& dock, const std::vector<BookingFile>& files);
std::string serialize_dock_view(const DockView& view);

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

// The descriptions (plain) that more than one row of the reading has.
std::set<std::string> shared_descriptions(const DocumentsReading& reading);

// The row of the order on screen each file of the trip stands for, by the file's id;
// a file that stands for none is not in it. A file the dock kept stands for the row
// it was kept for, and for none when that row is not in the order (another order's,
// or gone). Any other file (added in the main window, or kept before the program
// started again) stands for the row the dock took a PDF of that content for, else for
// the one row named like it, or, where several rows share its name, for the first of
// them that no file stands for yet: a name never stands for more than one row.
std::map<std::string, RowMark> rows_of_files(const std::map<std::string, RowMark>& kept_for,
                                             const std::vector<TakenContent>& taken, const DocumentsReading& reading,
                                             const std::vector<BookingFile>& files);
// The rows some file stands for: the rows whose document the trip holds.
std::set<RowMark> rows_stood_for(const std::map<std::string, RowMark>& stands_for);

}  // namespace brelvano

namespace brelvano::rec {

template <>
struct Words<DockPhase> {
  static constexpr std::array list{std::string_view("idle"), std::string_view("collecting"),
                                   std::string_view("sending"), std::string_view("failed")};
};

template <>
struct Fields<HandOverResult> {
  static constexpr std::string_view name = "HandOverResult";
  static constexpr auto list = std::tuple{
      field("status", &HandOverResult::status),       field("trip", &HandOverResult::trip),
      field("draftId", &HandOverResult::draft_id),    field("message", &HandOverResult::message),
      field("documents", &HandOverResult::documents),
  };
};

template <>
struct Fields<DockDocument> {
  static constexpr std::string_view name = "DockDocument";
  static constexpr auto list = std::tuple{
      field("description", &DockDocument::description), field("kind", &DockDocument::kind),
      field("number", &DockDocument::number),           field("created", &DockDocument::created),
      field("chosen", &DockDocument::chosen),           field("sent", &DockDocument::sent),
      field("kept", &DockDocument::kept),
  };
};

template <>
struct Fields<DockKeptFile> {
  static constexpr std::string_view name = "DockKeptFile";
  static constexpr auto list = std::tuple{
      field("id", &DockKeptFile::id),           field("name", &DockKeptFile::name),
      field("state", &DockKeptFile::state),     field("message", &DockKeptFile::message),
      field("overridable", &DockKeptFile::overridable),
  };
};

template <>
struct Fields<DockView> {
  static constexpr std::string_view name = "DockView";
  static constexpr auto list = std::tuple{
      field("auftrag", &DockView::auftrag), field("documents", &DockView::documents),
      field("kept", &DockView::kept),       field("open", &DockView::open),
      field("phase", &DockView::phase),     field("message", &DockView::message),
      field("result", &DockView::result),
  };
};

}  // namespace brelvano::rec
