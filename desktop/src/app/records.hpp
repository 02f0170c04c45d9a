// The records of the stored lists: the upload queue, the activity and refusal lists,
// and the enumerations they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/answers.hpp"
#include "support/json_record.hpp"

namespace brelvano {

// The values of each enumeration line up one to one, in order, with its word list in Words below:
// 8 for TransferStatus, 5 for SkipReason and for PaperworkKind, 4 for BookingFileState. A value
// added here needs its word at the same place there.
enum class TransferStatus : std::uint8_t { queued, created, updated, attached, draft, duplicate, ignored, failed };
enum class SkipReason : std::uint8_t { list, paperwork, not_travel, other_agency, unreadable };
enum class PaperworkKind : std::uint8_t { payroll, accounts, tax, bank, other };
enum class BookingFileState : std::uint8_t { checking, ready, refused, sent };

// Where a document was found.
enum class FolderOrigin : std::uint8_t { myjack_temp, system_temp, downloads, watched_folder, manual };

// One document waiting for upload (queue.json).
struct QueueItem {
  // id names the queue entry, while sha256 is the content key that the matching ActivityItem also
  // carries while the document waits.
  std::string id;
  std::string sha256;
  std::string file_name;
  std::string origin;  // a FolderOrigin word, kept as read
  std::string detected_at;
  std::string file;  // the copy's file name inside "outbox"
  std::uint32_t attempts = 0;
  // 0 makes an item due at once; set_online writes 0 into every queued item when the service
  // returns after a failed poll.
  std::int64_t next_attempt_at = 0;
  std::optional<std::string> folder;
  std::int64_t file_time = 0;
  std::optional<std::string> window_auftrag;
  bool operator==(const QueueItem&) const = default;
};

// One handled document (activity.json; the events "activity" and "new-trip").
struct ActivityItem {
  std::string id;
  std::string at;
  std::string file_name;
  // Starts as queued; store_activity replaces the entry with the same id when a later status
  // arrives.
  TransferStatus status = TransferStatus::queued;
  std::string message;
  // The trip is what record_new_trip and mark_trips_seen match on; an item without one never
  // matches another item.
  std::optional<Trip> trip;
  std::optional<std::string> draft_id;
  // The queued document's key and origin (entries of the upload queue only): what ties
  // an outbox copy to its entry when queue.json could not be read.
  std::optional<std::string> sha256;
  std::optional<std::string> origin;
  bool operator==(const ActivityItem&) const = default;
};

// One refused document (skipped.json; the event "skipped").
struct SkippedItem {
  // SkippedItem has its own id and time; reason defaults to list, the first value, and the other
  // fields are optional.
  std::string id;
  std::string at;
  SkipReason reason = SkipReason::list;
  std::optional<PaperworkKind> kind;
  std::optional<std::string> place;
  std::optional<std::string> file_name;
  bool operator==(const SkippedItem&) const = default;
};

}  // namespace brelvano

namespace brelvano::rec {

// The spellings differ by type: SkipReason uses camel case (notTravel, otherAgency) like the field
// names, while FolderOrigin uses hyphens (watched-folder).
template <>
struct Words<TransferStatus> {
  static constexpr std::array list{std::string_view("queued"), std::string_view("created"),
                                   std::string_view("updated"), std::string_view("attached"),
                                   std::string_view("draft"), std::string_view("duplicate"),
                                   std::string_view("ignored"), std::string_view("failed")};
};
template <>
struct Words<SkipReason> {
  static constexpr std::array list{std::string_view("list"), std::string_view("paperwork"),
                                   std::string_view("notTravel"), std::string_view("otherAgency"),
                                   std::string_view("unreadable")};
};
template <>
struct Words<PaperworkKind> {
  static constexpr std::array list{std::string_view("payroll"), std::string_view("accounts"),
                                   std::string_view("tax"), std::string_view("bank"), std::string_view("other")};
};
template <>
struct Words<BookingFileState> {
  static constexpr std::array list{std::string_view("checking"), std::string_view("ready"),
                                   std::string_view("refused"), std::string_view("sent")};
};
template <>
struct Words<FolderOrigin> {
  // FolderOrigin has 5 values and 5 words. QueueItem::origin is a plain string rather than this
  // enumeration, so a word outside this list is still kept as read.
  static constexpr std::array list{std::string_view("myjack-temp"), std::string_view("system-temp"),
                                   std::string_view("downloads"), std::string_view("watched-folder"),
                                   std::string_view("manual")};
};

template <>
struct Fields<QueueItem> {
  static constexpr std::string_view name = "QueueItem";
  // Keys are camel case while members use underscores, each key paired with the member next to it.
  // The first six entries are marked required, windowAuftrag is marked omitted_if_absent, and
  // attempts, nextAttemptAt, folder and fileTime carry no marker.
  static constexpr auto list = std::tuple{
      field("id", &QueueItem::id, required),
      field("sha256", &QueueItem::sha256, required),
      field("fileName", &QueueItem::file_name, required),
      field("origin", &QueueItem::origin, required),
      field("detectedAt", &QueueItem::detected_at, required),
      field("file", &QueueItem::file, required),
      field("attempts", &QueueItem::attempts),
      field("nextAttemptAt", &QueueItem::next_attempt_at),
      field("folder", &QueueItem::folder),
      field("fileTime", &QueueItem::file_time),
      field("windowAuftrag", &QueueItem::window_auftrag, omitted_if_absent),
  };
};

template <>
struct Fields<ActivityItem> {
  static constexpr std::string_view name = "ActivityItem";
  // id, at, fileName, status and message are marked required. trip alone is marked
  // required_in_array, and sha256 and origin are marked omitted_if_absent because they are set
  // only for entries of the upload queue.
  static constexpr auto list = std::tuple{
      field("id", &ActivityItem::id, required),
      field("at", &ActivityItem::at, required),
      field("fileName", &ActivityItem::file_name, required),
      field("status", &ActivityItem::status, required),
      field("message", &ActivityItem::message, required),
      field("trip", &ActivityItem::trip, required_in_array),
      field("draftId", &ActivityItem::draft_id),
      field("sha256", &ActivityItem::sha256, omitted_if_absent),
      field("origin", &ActivityItem::origin, omitted_if_absent),
  };
};

template <>
struct Fields<SkippedItem> {
  static constexpr std::string_view name = "SkippedItem";
  // Only id, at and reason are marked required; kind, place and fileName are optional members with
  // no marker.
  static constexpr auto list = std::tuple{
      field("id", &SkippedItem::id, required),
      field("at", &SkippedItem::at, required),
      field("reason", &SkippedItem::reason, required),
      field("kind", &SkippedItem::kind),
      field("place", &SkippedItem::place),
      field("fileName", &SkippedItem::file_name),
  };
};

}  // namespace brelvano::rec
