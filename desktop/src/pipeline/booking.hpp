// The trip put together by hand (booking.json), its copies in the folder "booking"
// and the view the pages see.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "platform/file_info.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct Core;
class AppHandle;

inline constexpr std::size_t MAX_TRIP_FILES = 30;

// A row of an order's documents table in the booking program: the order, the row's
// four texts as a reading gives them (made plain) and its place among the rows of
// equal texts. Two rows of one description are two documents: a mark of one ("kept",
// "sent", a PDF taken for it) is never the other's.
struct RowMark {
  std::string auftrag;
  std::string kind;
  std::string number;
  std::string description;
  std::string created;
  std::size_t occurrence = 0;
  auto operator<=>(const RowMark&) const = default;
};

// What tells which rows a file stands for: the row stored with it, and its content.
struct RowProof {
  std::optional<RowMark> row;
  std::optional<std::string> sha256;
  bool operator==(const RowProof&) const = default;
};

// Another place a file of the trip was added from, with the version found there.
struct SourcePlace {
  std::string path;
  FileVersion version;
  bool operator==(const SourcePlace&) const = default;
};

struct BookingFile {
  std::string id;
  std::string file_name;
  BookingFileState state = BookingFileState::checking;
  std::optional<std::string> message;
  std::optional<std::string> sha256;
  std::optional<std::string> source;  // the path the file was added from
  bool overridable = false;
  // The refusal-list entry its check made; taken out again when the file is taken anyway.
  std::optional<std::string> refusal_id;
  // The version of the source its check read: the booking program writes the next
  // document of a name over the same path. None until checked, and in older trips.
  std::optional<FileVersion> source_version;
  // The row of the booking program whose document this file is, as proven: the dock
  // took it (or a PDF of its content) for that row. None for a file nothing proves to be
  // a row's, and in older trips.
  std::optional<RowMark> row;
  // The other places the same content was added from, each at the version read there,
  // so that no version the trip holds is offered again. None in older trips.
  std::optional<std::vector<SourcePlace>> other_sources;
  bool operator==(const BookingFile&) const = default;
};

// What the last successful send of the trip became (for the dock's hand-over).
struct BookingResult {
  TransferStatus status = TransferStatus::failed;
  std::string message;
  std::optional<Trip> trip;
  std::optional<std::string> draft_id;
  bool operator==(const BookingResult&) const = default;
};

struct Booking {
  std::vector<BookingFile> files;
  std::optional<std::string> server_id;
  std::optional<std::string> error;
  // The copies in the folder "booking" when an unreadable booking.json was set aside:
  // they may be the documents of the trip it held, so tidying never deletes them.
  std::optional<std::vector<std::string>> set_aside_copies;
  bool sending = false;                      // not stored
  std::optional<BookingResult> last_result;  // not stored; emptying the trip keeps it
  // The row and content of every file that went with a transfer in this run and this
  // pairing, as it went; not stored. The rows they stand for read sent.
  std::vector<RowProof> went;
  bool operator==(const Booking&) const = default;
};

// What the pages see: the files, the sending flag and the error, never the server id.
struct BookingView {
  std::vector<BookingFile> files;
  bool sending = false;
  std::optional<std::string> error;
};

// booking.json as found at start, with what the last run left unfinished dropped:
// files still checking, and ready or sent files whose copy is gone. A booking.json that
// cannot be read is set aside, and the copies in the folder "booking" are kept for good
// (written down at once in a new booking.json; a booking.json.bad found without a
// booking.json means that write never happened, and they are kept all the same).
Booking load_booking(const std::filesystem::path& data);

// Writes booking.json, tidies the folder "booking", emits "booking" with the view and
// tells whoever follows the trip (Core::booking_saved, called with the saves' order
// held). The caller must not hold the manual-trip lock, and a follower must not save.
void save_booking(Core& core);

BookingView booking_view(const Booking& booking);
std::string serialize_booking(const BookingView& view);

// Empties the trip; the sending flag and the last result stay.
void booking_clear(Booking& booking);

// The copy of an accepted file, named by its key; none for a key that is no plain file
// name (booking.json is read from disk and must not lead out of the folder).
std::optional<std::filesystem::path> booking_copy_path(const std::filesystem::path& data, std::string_view sha256);

// Asks the main page to show the manual trip, with a refusal sentence or none.
void emit_show_booking(AppHandle& app, const std::optional<std::string>& refusal);

}  // namespace brelvano

namespace brelvano::rec {

template <>
struct Fields<FileVersion> {
  static constexpr std::string_view name = "FileVersion";
  static constexpr auto list = std::tuple{
      field("writtenNs", &FileVersion::written_ns, required),
      field("size", &FileVersion::size, required),
  };
};

template <>
struct Fields<SourcePlace> {
  static constexpr std::string_view name = "SourcePlace";
  static constexpr auto list = std::tuple{
      field("path", &SourcePlace::path, required),
      field("version", &SourcePlace::version, required),
  };
};

template <>
struct Fields<RowMark> {
  static constexpr std::string_view name = "RowMark";
  static constexpr auto list = std::tuple{
      field("auftrag", &RowMark::auftrag, required),
      field("kind", &RowMark::kind),
      field("number", &RowMark::number),
      field("description", &RowMark::description, required),
      field("created", &RowMark::created),
      field("occurrence", &RowMark::occurrence),
  };
};

template <>
struct Fields<BookingFile> {
  static constexpr std::string_view name = "BookingFile";
  static constexpr auto list = std::tuple{
      field("id", &BookingFile::id, required),
      field("fileName", &BookingFile::file_name, required),
      field("state", &BookingFile::state, required),
      field("message", &BookingFile::message),
      field("sha256", &BookingFile::sha256),
      field("source", &BookingFile::source, omitted_if_absent),
      field("overridable", &BookingFile::overridable),
      field("refusalId", &BookingFile::refusal_id, omitted_if_absent),
      field("sourceVersion", &BookingFile::source_version, omitted_if_absent),
      field("row", &BookingFile::row, dropped_if_unreadable),
      field("otherSources", &BookingFile::other_sources, dropped_if_unreadable),
  };
};

template <>
struct Fields<Booking> {
  static constexpr std::string_view name = "Booking";
  static constexpr auto list = std::tuple{
      field("files", &Booking::files),
      field("serverId", &Booking::server_id),
      field("error", &Booking::error),
      field("setAsideCopies", &Booking::set_aside_copies, omitted_if_absent),
  };
};

template <>
struct Fields<BookingView> {
  static constexpr std::string_view name = "BookingView";
  static constexpr auto list = std::tuple{
      field("files", &BookingView::files),
      field("sending", &BookingView::sending),
      field("error", &BookingView::error),
  };
};

}  // namespace brelvano::rec
