// The dock page's model: the order's documents with what the trip being put together
// already holds, the trip's files, and what the dock is doing. The event "dock" and
// the command dock_view carry it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dock/dock_state.hpp"
#include "pipeline/booking.hpp"
#include "pipeline/trip_rows.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

struct DockDocument {
  std::string description;
  std::string kind;
  std::string number;
  std::string created;
  bool chosen = false;  // ticked when the list opens
  bool sent = false;    // a file that went with a trip in this run stands for this row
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
DockView dock_view_of(const DockState& dock, const Booking& booking);
std::string serialize_dock_view(const DockView& view);

// A row of the order as the dock remembers it.
RowMark row_mark(std::string_view auftrag, const DocumentRow& row);

// The descriptions (plain) that more than one row of the reading has.
std::set<std::string> shared_descriptions(const DocumentsReading& reading);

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
