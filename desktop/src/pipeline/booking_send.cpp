/*
 * Sends the trip put together by hand to the service as one booking and throws one away.
 * confirm_booking checks that the trip may go, sets sending and spawns send_booking_job. That job
 * holds the send lock while it opens a booking (unless a server id is stored), uploads each ready
 * file and closes the booking. A failure goes through note_booking_reachability into
 * after_failure; a success clears and stores the trip before after_close does the bookkeeping on
 * the blocking pool. All of these share core->booking, changed under its lock and stored with
 * save_booking after each change.
 */
#include "pipeline/booking_send.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/lists.hpp"
#include "app/snapshot.hpp"
#include "pipeline/booking_add.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/trip_rows.hpp"
#include "service/diagnostics.hpp"
#include "service/upload.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace brelvano {
namespace {

spdlog::logger& booking_log() { return log::to("booking"); }

// confirm_booking tests this before emptiness, so a trip whose only files are still checking gets
// this sentence, not EMPTY_SENTENCE.
constexpr std::string_view CHECKING_SENTENCE = "Bitte warten Sie, bis alle Dateien geprüft sind.";
constexpr std::string_view EMPTY_SENTENCE = "Bitte ziehen Sie zuerst die Unterlagen der Reise hierher.";

// The file to upload next: the first ready one.
struct NextFile {
  std::string id;
  std::string file_name;
  // Filled with value_or(""), so a file without a recorded hash yields an empty string here.
  std::string sha256;
};

// Sent files count too: after a retry failure at close, every file may already be sent and none
// ready; the trip must still pass confirm_booking so that the close is tried again while the
// upload loop has nothing to do.
bool counts_for_send(const BookingFile& file) {
  return file.state == BookingFileState::ready || file.state == BookingFileState::sent;
}

// The id stands in request paths: one the service could not have meant is an
// unexpected answer, never sent on.
ApiResult<std::string> checked_id(std::string id) {
  // Only the id's length goes into the error, never the id itself; the status is 0 because no HTTP
  // status applies.
  if (!is_valid_id(id)) return std::unexpected(unexpected_answer(0, fmt::format("booking id of {} bytes", id.size())));
  return id;
}

// The body carries the number of ready and sent files; 3 gives {"files":3} (the doubled braces are
// fmt escapes). The checked id is stored and saved before returning, so a later send after a crash
// reuses it instead of opening another booking.
Task<ApiResult<std::string>> open_booking(std::shared_ptr<Core> core, std::string token, std::size_t files) {
  auto request = build_request(core->api, "POST", "/bookings", token);
  set_json_body(request, fmt::format("{{\"files\":{}}}", files));
  auto opened = co_await send_and_read<BookingOpened>(core, std::move(request));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto id = checked_id(std::move(opened->id));
  if (!id) co_return std::unexpected(std::move(id.error()));
  {
    auto booking = core->booking.lock();
    booking->server_id = *id;
  }
  save_booking(*core);
  co_return std::move(*id);
}

// A hash with no local copy becomes a rejected error with status 0, which
// note_booking_reachability maps to retry: the server id and file states stay as they are.
Task<ApiResult<DocumentResponse>> upload_file(std::shared_ptr<Core> core, std::string token, std::string server_id,
                                              NextFile file) {
  auto copy = booking_copy_path(core->data_dir, file.sha256);
  if (!copy) co_return std::unexpected(ApiError{ApiErrorKind::rejected, 0, std::string(FILE_GONE_MESSAGE)});
  UploadRequest upload;
  upload.path = std::move(*copy);
  upload.sha256 = file.sha256;
  upload.file_name = file.file_name;
  upload.source = "manual";
  upload.detected_at = format_rfc3339(core->clock->now_ms());
  upload.booking = std::move(server_id);
  co_return co_await upload_document(std::move(core), std::move(token), std::move(upload));
}

// A "held" answer marks the file sent; any other status refuses it, and an empty message is stored
// as none. A file no longer in the trip is left out, but the trip is still saved.
void note_upload(Core& core, const std::string& id, const DocumentResponse& answer) {
  {
    auto booking = core.booking.lock();
    auto file = std::find_if(booking->files.begin(), booking->files.end(), [&](const BookingFile& f) { return f.id == id; });
    if (file != booking->files.end()) {
      if (answer.status == "held") {
        file->state = BookingFileState::sent;
      } else {
        file->state = BookingFileState::refused;
        file->message = answer.message.empty() ? std::nullopt : std::optional<std::string>(answer.message);
      }
    }
  }
  save_booking(core);
}

// Uploads every ready file into the open booking, in list order; the first failure ends it.
Task<ApiResult<void>> upload_ready_files(std::shared_ptr<Core> core, std::string token, std::string server_id) {
  // The trip is read again under the lock on each pass, so changes made between uploads are seen.
  // Each uploaded file leaves state ready (sent or refused), so the next pass takes the following
  // one.
  for (;;) {
    std::optional<NextFile> next = core->booking.with([](Booking& booking) -> std::optional<NextFile> {
      for (const auto& file : booking.files)
        if (file.state == BookingFileState::ready) return NextFile{file.id, file.file_name, file.sha256.value_or("")};
      return std::nullopt;
    });
    if (!next) co_return ApiResult<void>();
    std::string id = next->id;
    auto answer = co_await upload_file(core, token, server_id, std::move(*next));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // Any answer, even a refusal of the file, shows that the service was reached.
    set_online(*core, true);
    note_upload(*core, id, *answer);
  }
}

// Not a coroutine itself: it builds the request and hands back the task of send_and_read.
Task<ApiResult<BookingClosed>> close_booking(std::shared_ptr<Core> core, std::string token, std::string server_id) {
  auto request = build_request(core->api, "POST", fmt::format("/bookings/{}/close", server_id), token);
  return send_and_read<BookingClosed>(std::move(core), std::move(request));
}

// Fire and forget: the spawned job keeps Core alive through shared_from_this, and its outcome is
// only logged.
void start_discard(Core& core, const std::string& token, const std::string& server_id) {
  core.runtime->spawn("booking discard", discard_booking_job(core.shared_from_this(), token, server_id));
}

// Sending is cleared in every case. Retry keeps the server id and file states and stores the text.
// Restart drops the id and sets sent files back to ready, so they are uploaded again into a new
// booking. Setup leaves the stored error as it is.
void after_failure(std::shared_ptr<Core> core, SendFailure failure, std::string text,
                   const std::optional<std::string>& token) {
  std::optional<std::string> abandoned;
  {
    auto booking = core->booking.lock();
    booking->sending = false;
    switch (failure) {
      case SendFailure::retry:
        booking->error = std::move(text);
        break;
      case SendFailure::restart:
        // The service no longer takes this booking; it is thrown away there too so
        // that it does not stay open beside the new one.
        abandoned = std::exchange(booking->server_id, std::nullopt);
        for (auto& file : booking->files)
          if (file.state == BookingFileState::sent) file.state = BookingFileState::ready;
        booking->error = std::move(text);
        break;
      case SendFailure::setup:
        break;
    }
  }
  // Without a token, device_token found none, and there is nothing to report as rejected.
  if (failure == SendFailure::setup && token) on_token_rejected(*core, *token);
  // Also when the pairing was gone before the sending began: the pages must see it ended.
  save_booking(*core);
  // The old booking is deleted on the service only when a token is at hand and the dropped id is
  // still a valid id.
  if (abandoned && token && is_valid_id(*abandoned)) start_discard(*core, *token, *abandoned);
}

// The bookkeeping of a closed trip, unless the pairing it was sent for was forgotten
// meanwhile. Blocking: the toast waits for its server.
void after_close(std::shared_ptr<Core> core, const std::string& token, const BookingClosed& closed,
                 const std::vector<BookingFile>& sent) {
  // With per-file answers, the entries are built in reverse order, so for files [a, b] entries
  // holds [b, a] and entries.back() is a. Without them, each sent file gets one entry carrying the
  // overall status and message.
  TransferStatus status = parse_transfer_status(closed.status);
  std::vector<ActivityItem> entries;
  if (!closed.files.empty()) {
    for (auto element = closed.files.rbegin(); element != closed.files.rend(); ++element)
      entries.push_back(booking_file_activity(*core, closed, element->file_name, element->status, element->message));
  } else {
    for (const auto& file : sent)
      entries.push_back(booking_file_activity(*core, closed, file.file_name, closed.status, closed.message));
  }
  bool notifications = false;
  // Seen hashes, statistics, settings and activity are written only while the token is still the
  // one held. The count added is sent.size(), not the number of entries.
  bool current = core->state.with([&](StoreState& state) {
    if (!token_still_held(*core, token)) return false;
    for (const auto& file : sent)
      if (file.sha256) mark_seen(state, *file.sha256);
    state.settings.stats.sent += sent.size();
    state.settings.last_transfer_at = format_rfc3339(core->clock->now_ms());
    save_settings(state);
    notifications = state.settings.notifications;
    for (const auto& entry : entries) store_activity(state, entry);
    return true;
  });
  if (current) {
    for (const auto& entry : entries) emit_activity(*core, entry);
    if (notifications) notify_transfer(*core, status, closed.trip);
    // The copy of the last entry is recorded with its status forced to created, whatever that
    // file's own status was.
    if (status == TransferStatus::created && closed.trip && !entries.empty()) {
      ActivityItem last = entries.back();
      last.status = TransferStatus::created;
      record_new_trip(*core, last);
    }
  } else {
    booking_log().info("trip closed after the pairing was forgotten, not recorded");
  }
  // Sending stays set through all the bookkeeping above, so confirm_booking refuses another send
  // until this point.
  core->booking.with([](Booking& booking) { booking.sending = false; });
  save_booking(*core);
  if (current) schedule_diagnostics(core);
  publish_state(*core);
}

}  // namespace

// The checks run in this order: pairing, a send under way, files still checking, nothing to send.
// The first that fails gives the only refusal.
std::expected<BookingView, std::string> confirm_booking(Core& core) {
  if (!is_paired(core)) return std::unexpected(std::string(NOT_PAIRED_SENTENCE));
  {
    auto booking = core.booking.lock();
    if (booking->sending) return std::unexpected(std::string(SENDING_SENTENCE));
    auto& files = booking->files;
    if (std::any_of(files.begin(), files.end(), [](const auto& f) { return f.state == BookingFileState::checking; }))
      return std::unexpected(std::string(CHECKING_SENTENCE));
    if (std::none_of(files.begin(), files.end(), counts_for_send)) return std::unexpected(std::string(EMPTY_SENTENCE));
    // Set under the lock before the job is spawned, so a second confirmation refuses with
    // SENDING_SENTENCE.
    booking->sending = true;
    booking->error.reset();
  }
  save_booking(core);
  core.runtime->spawn("booking send", send_booking_job(core.shared_from_this()));
  return booking_view(core.booking.copy());
}

// Sends queue on send_lock. The permit is released before after_failure or after_close, so that
// bookkeeping runs outside the lock.
Task<> send_booking_job(std::shared_ptr<Core> core) {
  auto permit = co_await core->send_lock.acquire();
  auto token = device_token(*core);
  if (!token) {
    permit.reset();
    after_failure(core, SendFailure::setup, {}, token);
    co_return;
  }
  // The file count and the stored id are read under one lock so that they agree.
  auto [files, stored_id] = core->booking.with([](Booking& booking) {
    auto n = static_cast<std::size_t>(std::count_if(booking.files.begin(), booking.files.end(), counts_for_send));
    return std::pair{n, booking.server_id};
  });

  // A stored id is checked again before use; the default ApiError is only a placeholder, replaced
  // on the next line when no id is stored.
  ApiResult<std::string> server_id = stored_id ? checked_id(*stored_id) : std::unexpected(ApiError{});
  if (!stored_id) server_id = co_await open_booking(core, *token, files);
  // Every branch below replaces this placeholder.
  ApiResult<BookingClosed> closed = std::unexpected(ApiError{});
  if (server_id) {
    auto uploaded = co_await upload_ready_files(core, *token, *server_id);
    if (uploaded)
      closed = co_await close_booking(core, *token, *server_id);
    else
      closed = std::unexpected(std::move(uploaded.error()));
  } else {
    closed = std::unexpected(std::move(server_id.error()));
  }

  if (!closed) {
    auto [failure, text] = note_booking_reachability(*core, closed.error());
    permit.reset();
    after_failure(core, failure, std::move(text), token);
    co_return;
  }
  // The cleared trip is stored before anything else: after a crash from here on the
  // next confirmation must not send the closed trip again. A trip of a pairing that
  // was forgotten meanwhile is gone already; what was put together since stays.
  // What went is noted with it: the rows its files stand for read sent, whoever sent them.
  std::vector<BookingFile> sent;
  // If the pairing changed meanwhile, the trip is not touched, because it belongs to the forgotten
  // pairing; it is still saved below.
  if (token_still_held(*core, *token)) {
    auto booking = core->booking.lock();
    for (const auto& file : booking->files)
      if (file.state == BookingFileState::sent) sent.push_back(file);
    for (const auto& file : sent) booking->went.push_back(row_proof(file));
    booking_clear(*booking);
    booking->last_result =
        BookingResult{parse_transfer_status(closed->status), closed->message, closed->trip, closed->draft_id};
  }
  save_booking(*core);
  permit.reset();
  auto finish = [core, token = *token, answer = std::move(*closed), sent = std::move(sent)] {
    after_close(core, token, answer, sent);
  };
  // The lambda owns copies of the token, the answer and the sent files, because after_close blocks
  // and must run on the blocking pool.
  co_await run_blocking(core->runtime->blocking_pool(), std::move(finish));
}

// Kinds not listed in the switch fall through to retry at the end.
std::pair<SendFailure, std::string> note_booking_reachability(Core& core, const ApiError& error) {
  switch (error.kind) {
    case ApiErrorKind::offline:
      set_online(core, false);
      return {SendFailure::retry, error_text(error)};
    case ApiErrorKind::unauthorized:
      return {SendFailure::setup, {}};
    case ApiErrorKind::rejected:
      set_online(core, true);
      // For example, a close answered with 404 gives restart: the id is dropped, the booking is
      // discarded on the service, and the sent files are uploaded again next time, with the
      // service's message shown as it stands.
      if (error.status == 404 || error.status == 422) return {SendFailure::restart, error.message};
      return {SendFailure::retry, error_text(error)};
    case ApiErrorKind::forbidden:
    case ApiErrorKind::retry_later:
      set_online(core, true);
      return {SendFailure::retry, error_text(error)};
  }
  return {SendFailure::retry, error_text(error)};
}

ActivityItem booking_file_activity(Core& core, const BookingClosed& closed, const std::string& file_name,
                                   std::string_view status_text, std::string_view message_text) {
  ActivityItem activity;
  activity.id = new_uuid();
  activity.at = format_rfc3339(core.clock->now_ms());
  activity.file_name = file_name;
  activity.status = parse_transfer_status(status_text);
  // A file message of only spaces falls back to the booking's overall message.
  activity.message = trim_space(message_text).empty() ? closed.message : std::string(message_text);
  activity.trip = closed.trip;
  activity.draft_id = closed.draft_id;
  return activity;
}

// Refused while a send runs. Otherwise the trip is cleared and saved first, and the open booking
// on the service is deleted in the background.
std::expected<BookingView, std::string> discard_booking(Core& core) {
  std::optional<std::string> server_id;
  {
    auto booking = core.booking.lock();
    if (booking->sending) return std::unexpected(std::string(SENDING_SENTENCE));
    server_id = std::exchange(booking->server_id, std::nullopt);
    booking_clear(*booking);
  }
  save_booking(core);
  auto token = device_token(core);
  if (server_id && token && is_valid_id(*server_id)) start_discard(core, *token, *server_id);
  return booking_view(core.booking.copy());
}

Task<> discard_booking_job(std::shared_ptr<Core> core, std::string token, std::string server_id) {
  auto request = build_request(core->api, "DELETE", fmt::format("/bookings/{}", server_id), token);
  auto answer = co_await send_and_read_value(core, std::move(request));
  if (!answer) booking_log().info("booking not thrown away on the server: {}", error_text(answer.error()));
}

}  // namespace brelvano
