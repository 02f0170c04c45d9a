// The records the service sends: the answers of every endpoint, the error body and
// the records kept from them. Each is read by the record layer's rules (an object or
// a positional array, unknown members skipped, a member given twice refused).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_record.hpp"

namespace brelvano {

// Declared with its underlying type only, so parse_transfer_status can be declared without the
// enum's full definition.
enum class TransferStatus : std::uint8_t;

// Only id must be present in the service's trip; a missing title reads as an empty string and the
// optional members stay empty. The defaulted equality compares every member.
struct Trip {
  std::string id;
  std::string title;
  std::optional<std::string> destination;
  std::optional<std::string> start_date;
  std::optional<std::string> access_code;
  std::optional<bool> has_email;
  std::optional<std::string> email;
  bool operator==(const Trip&) const = default;
};

// Of an agency only the name must be given; slug, logo and contact stay empty when missing.
struct Agency {
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> logo_url;
  std::optional<std::string> contact_email;
  bool operator==(const Agency&) const = default;
};

// The agency's recognition lists.
struct Markers {
  // Each list reads as empty when its member is missing.
  std::vector<std::string> booking;
  std::vector<std::string> agency;
  std::vector<std::string> travel;
  std::vector<std::string> non_travel;
  bool operator==(const Markers&) const = default;
};

// The body of a failed request.
struct ErrorBody {
  std::optional<std::string> error;
};

// POST /pair
struct PairResponse {
  // All three members are marked required, so a pairing answer must carry the token, the device id
  // and the agency.
  std::string token;
  std::string device_id;
  Agency agency;
};

// POST /documents and POST /test-booking
struct DocumentResponse {
  // Kept as the service's raw word; parse_transfer_status maps it, turning any unknown word and
  // queued into failed.
  std::string status;
  std::optional<Trip> trip;
  // Reads as an empty string when the member is missing, like the other non-optional strings here.
  std::string message;
  std::optional<std::string> draft_id;
};

// POST /bookings
struct BookingOpened {
  std::string id;
};

struct BookingFileResult {
  // File name and status must be present; the message may be left out.
  std::string file_name;
  std::string status;
  std::string message;
};

// POST /bookings/{}/close
struct BookingClosed {
  std::string status;
  std::optional<Trip> trip;
  std::string message;
  // Empty when the answer lists no files.
  std::vector<BookingFileResult> files;
  std::optional<std::string> draft_id;
};

// POST /trips/{}/email
struct TripResponse {
  // Unlike DocumentResponse and BookingClosed, where the trip is optional, this answer must carry
  // its trip to be read.
  Trip trip;
};

struct StatusDevice {
  std::string name;
};

struct Limits {
  // Empty when the member is missing from the status answer.
  std::optional<std::uint64_t> max_file_bytes;
};

// GET /status: every member may be missing; markers and limits may not be null.
struct StatusResponse {
  // Agency and device are optional structs, so a status answer without them still reads.
  std::optional<Agency> agency;
  std::optional<StatusDevice> device;
  // Markers and limits are plain members, so a missing one reads as empty lists and an empty limit
  // rather than as absent.
  Markers markers;
  Limits limits;
  std::optional<std::string> latest_version;
  std::optional<bool> auto_import;
};

// The service's outcome word, compared exactly; every other word is `failed`.
TransferStatus parse_transfer_status(std::string_view word);

}  // namespace brelvano

namespace brelvano::rec {

// Each specialization gives the record layer the record's name and maps the service's camelCase
// member names to struct members; only members marked required must be present.
template <>
struct Fields<Trip> {
  static constexpr std::string_view name = "Trip";
  static constexpr auto list = std::tuple{
      field("id", &Trip::id, required),
      field("title", &Trip::title),
      field("destination", &Trip::destination),
      field("startDate", &Trip::start_date),
      field("accessCode", &Trip::access_code),
      field("hasEmail", &Trip::has_email),
      field("email", &Trip::email),
  };
};

template <>
struct Fields<Agency> {
  static constexpr std::string_view name = "Agency";
  static constexpr auto list = std::tuple{
      field("name", &Agency::name, required),
      field("slug", &Agency::slug),
      field("logoUrl", &Agency::logo_url),
      field("contactEmail", &Agency::contact_email),
  };
};

template <>
struct Fields<Markers> {
  static constexpr std::string_view name = "Markers";
  static constexpr auto list = std::tuple{
      field("booking", &Markers::booking),
      field("agency", &Markers::agency),
      field("travel", &Markers::travel),
      field("nonTravel", &Markers::non_travel),
  };
};

template <>
struct Fields<ErrorBody> {
  static constexpr std::string_view name = "ErrorBody";
  static constexpr auto list = std::tuple{field("error", &ErrorBody::error, required_in_array)};
};

template <>
struct Fields<PairResponse> {
  static constexpr std::string_view name = "PairResponse";
  static constexpr auto list = std::tuple{
      field("token", &PairResponse::token, required),
      field("deviceId", &PairResponse::device_id, required),
      field("agency", &PairResponse::agency, required),
  };
};

template <>
struct Fields<DocumentResponse> {
  static constexpr std::string_view name = "DocumentResponse";
  // status must be present; trip, message and draftId may be left out of an object.
  static constexpr auto list = std::tuple{
      field("status", &DocumentResponse::status, required),
      field("trip", &DocumentResponse::trip, required_in_array),
      field("message", &DocumentResponse::message),
      field("draftId", &DocumentResponse::draft_id),
  };
};

template <>
struct Fields<BookingOpened> {
  static constexpr std::string_view name = "BookingOpened";
  static constexpr auto list = std::tuple{field("id", &BookingOpened::id, required)};
};

template <>
struct Fields<BookingFileResult> {
  static constexpr std::string_view name = "BookingFileResult";
  static constexpr auto list = std::tuple{
      field("fileName", &BookingFileResult::file_name, required),
      field("status", &BookingFileResult::status, required),
      field("message", &BookingFileResult::message),
  };
};

template <>
struct Fields<BookingClosed> {
  static constexpr std::string_view name = "BookingClosed";
  static constexpr auto list = std::tuple{
      field("status", &BookingClosed::status, required),
      field("trip", &BookingClosed::trip, required_in_array),
      field("message", &BookingClosed::message),
      field("files", &BookingClosed::files),
      field("draftId", &BookingClosed::draft_id),
  };
};

template <>
struct Fields<TripResponse> {
  static constexpr std::string_view name = "TripResponse";
  static constexpr auto list = std::tuple{field("trip", &TripResponse::trip, required)};
};

template <>
struct Fields<StatusDevice> {
  static constexpr std::string_view name = "StatusDevice";
  static constexpr auto list = std::tuple{field("name", &StatusDevice::name, required)};
};

template <>
struct Fields<Limits> {
  static constexpr std::string_view name = "Limits";
  static constexpr auto list = std::tuple{field("maxFileBytes", &Limits::max_file_bytes, required_in_array)};
};

template <>
struct Fields<StatusResponse> {
  static constexpr std::string_view name = "StatusResponse";
  // Flagged like ErrorBody's error and Limits' maxFileBytes, while markers and limits carry no
  // flag.
  static constexpr auto list = std::tuple{
      field("agency", &StatusResponse::agency, required_in_array),
      field("device", &StatusResponse::device, required_in_array),
      field("markers", &StatusResponse::markers),
      field("limits", &StatusResponse::limits),
      field("latestVersion", &StatusResponse::latest_version),
      field("autoImport", &StatusResponse::auto_import),
  };
};

}  // namespace brelvano::rec
