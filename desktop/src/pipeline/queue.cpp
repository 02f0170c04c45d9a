#include "pipeline/queue.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/lists.hpp"
#include "app/main_window.hpp"
#include "app/notice.hpp"
#include "app/snapshot.hpp"
#include "platform/file_info.hpp"
#include "service/diagnostics.hpp"
#include "service/upload.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

spdlog::logger& queue_log() { return log::to("queue"); }

// `forgotten`: the pairing the request was made for was forgotten meanwhile; its
// answer changes nothing.
enum class Outcome : std::uint8_t { done, refused, postponed, gone, back_to_setup, forgotten };

// What one upload came to, with the activity entry that shows it.
struct Served {
  Outcome outcome = Outcome::postponed;
  ActivityItem activity;
  std::optional<fs::path> copy;  // deleted once the item has left queue.json
  bool new_trip = false;
};

// The item to serve now, or how long until the first one is due.
struct NextItem {
  std::optional<QueueItem> due;
  std::int64_t wait_ms = 0;  // without a due item; 0 when the queue is empty
};

// A retry time further ahead than the longest delay was set by a clock that ran ahead
// or has been set back since: it counts, and is stored, as that delay from now, so no
// document waits for days. Under the main lock.
void limit_retry_times(StoreState& state, std::int64_t now) {
  const std::int64_t latest = now + RETRY_DELAYS.back() * 1000;
  bool limited = false;
  for (auto& item : state.queue) {
    if (item.next_attempt_at <= latest) continue;
    item.next_attempt_at = latest;
    limited = true;
  }
  if (limited) save_queue(state);
}

// Of the items due, the oldest file time; on equal times the earlier entry. Items
// waiting for their retry never hold back the others.
NextItem pick_next(Core& core) {
  std::int64_t now = core.clock->now_ms();
  auto state = core.state.lock();
  limit_retry_times(*state, now);
  const QueueItem* oldest = nullptr;
  std::optional<std::int64_t> soonest;
  for (const auto& item : state->queue) {
    if (item.next_attempt_at > now) {
      std::int64_t wait = item.next_attempt_at - now;
      soonest = std::min(soonest.value_or(wait), wait);
    } else if (!oldest || item.file_time < oldest->file_time) {
      oldest = &item;
    }
  }
  if (oldest) return {*oldest, 0};
  return {std::nullopt, soonest.value_or(0)};
}

bool may_serve(Core& core) {
  if (!is_paired(core)) return false;
  return core.state.with([](StoreState& s) { return !s.settings.paused && !s.queue.empty(); });
}

bool copy_exists(const std::optional<fs::path>& copy) { return copy && file_info(*copy).has_value(); }

Served postponed(const QueueItem& item, const ApiError& error) {
  Served served;
  served.outcome = Outcome::postponed;
  served.activity = queued_activity(item);
  served.activity.message =
      error.kind == ApiErrorKind::offline ? std::string(WAITING_FOR_CONNECTION) : error_text(error);
  queue_log().info("upload of {} postponed", short_sha(item.sha256));
  return served;
}

// What every activity entry of a queued document says of it.
ActivityItem document_activity(const QueueItem& item) {
  ActivityItem activity;
  activity.id = item.id;
  activity.file_name = item.file_name;
  activity.sha256 = item.sha256;
  activity.origin = item.origin;
  return activity;
}

Served back_to_setup() { return {Outcome::back_to_setup, {}, std::nullopt, false}; }

Served file_gone(Core& core, const QueueItem& item) {
  return {Outcome::gone, transfer_activity(core, item, TransferStatus::failed, std::string(FILE_GONE_MESSAGE),
                                           std::nullopt, std::nullopt),
          std::nullopt, false};
}

Served forgotten(const QueueItem& item) {
  queue_log().info("upload of {} answered after the pairing was forgotten, not recorded", short_sha(item.sha256));
  return {Outcome::forgotten, {}, std::nullopt, false};
}

// Changes the stored state under the main lock only while the request's token is still
// held, so nothing of an answer reaches the lists of a pairing made after it was sent.
template <class Change>
bool change_for(Core& core, const std::string& token, Change&& change) {
  auto state = core.state.lock();
  if (!token_still_held(core, token)) return false;
  change(*state);
  return true;
}

Served answered(Core& core, const QueueItem& item, const std::string& token, const std::optional<fs::path>& copy,
                const DocumentResponse& response) {
  set_online(core, true);
  TransferStatus status = parse_transfer_status(response.status);
  queue_log().info("upload of {} done: {}", short_sha(item.sha256), response.status);
  bool notifications = false;
  bool counted = change_for(core, token, [&](StoreState& state) {
    auto& settings = state.settings;
    settings.stats.sent += 1;
    if (item.folder) settings.folder_stats[*item.folder].sent += 1;
    settings.last_transfer_at = format_rfc3339(core.clock->now_ms());
    save_settings(state);
    notifications = settings.notifications;
  });
  if (!counted) return forgotten(item);
  if (notifications) notify_transfer(core, status, response.trip);
  std::string message = trim_space(response.message).empty() ? std::string(default_status_message(status))
                                                              : response.message;
  Served served{Outcome::done, transfer_activity(core, item, status, std::move(message), response.trip, response.draft_id),
                copy, false};
  served.new_trip = status == TransferStatus::created && response.trip.has_value();
  return served;
}

Served refused(Core& core, const QueueItem& item, const std::string& token, const std::optional<fs::path>& copy,
               const ApiError& error) {
  if (error.status != 0)
    queue_log().warn("upload of {} refused: {}", short_sha(item.sha256), error.status);
  else
    queue_log().warn("upload of {} refused", short_sha(item.sha256));
  bool counted = change_for(core, token, [](StoreState& state) {
    state.settings.stats.failed += 1;
    save_settings(state);
  });
  if (!counted) return forgotten(item);
  return {Outcome::refused,
          transfer_activity(core, item, TransferStatus::failed, error_text(error), std::nullopt, std::nullopt), copy,
          false};
}

// The decision per kind of failure.
Served failed(Core& core, const QueueItem& item, const std::string& token, const std::optional<fs::path>& copy,
              const ApiError& error) {
  switch (error.kind) {
    case ApiErrorKind::unauthorized:
      return back_to_setup();
    case ApiErrorKind::rejected:
      if (error.status == 0) {
        // Nothing reached the service: the copy could not be read here. A copy that
        // vanished is gone; one still there is tried again later, never thrown away.
        if (!copy_exists(copy)) return file_gone(core, item);
        return postponed(item, error);
      }
      return refused(core, item, token, copy, error);
    case ApiErrorKind::offline:
      set_online(core, false);
      return postponed(item, error);
    case ApiErrorKind::forbidden:
    case ApiErrorKind::retry_later:
      set_online(core, true);
      return postponed(item, error);
  }
  return postponed(item, error);
}

Task<Served> upload_item(std::shared_ptr<Core> core, QueueItem item, std::optional<std::string> token) {
  if (!token) co_return back_to_setup();
  auto copy = outbox_copy_path(core->data_dir, item.file);
  if (!copy_exists(copy)) co_return file_gone(*core, item);
  UploadRequest upload;
  upload.path = *copy;
  upload.sha256 = item.sha256;
  upload.file_name = item.file_name;
  upload.source = item.origin;
  upload.detected_at = item.detected_at;
  upload.window_auftrag = item.window_auftrag;
  auto answer = co_await upload_document(core, token, std::move(upload));
  if (!answer) co_return failed(*core, item, *token, copy, answer.error());
  // The toast waits for the notification server; that wait belongs on the pool.
  auto book = [core, item, token = *token, copy, response = std::move(*answer)] {
    return answered(*core, item, token, copy, response);
  };
  co_return co_await run_blocking(core->runtime->blocking_pool(), std::move(book));
}

bool postpone(Core& core, const QueueItem& item, const std::string& token, const Served& served) {
  return change_for(core, token, [&](StoreState& state) {
    auto found = std::find_if(state.queue.begin(), state.queue.end(), [&](const QueueItem& q) { return q.id == item.id; });
    if (found == state.queue.end()) return;
    // Its own retry time until a status poll fails too: the service counting as
    // reachable again, as the poll after another dropped upload finds it, leaves it.
    found->attempts += 1;
    std::uint32_t attempts = std::max<std::uint32_t>(found->attempts, 1);
    std::size_t index = std::min<std::size_t>(attempts - 1, RETRY_DELAYS.size() - 1);
    found->next_attempt_at = core.clock->now_ms() + RETRY_DELAYS[index] * 1000;
    save_queue(state);
    store_activity(state, served.activity);
  });
}

// Under the main lock: deletes an outbox copy that no queued item names.
void remove_unqueued_copy(const StoreState& state, const std::string& file) {
  bool named = std::any_of(state.queue.begin(), state.queue.end(), [&](const QueueItem& q) { return q.file == file; });
  auto copy = outbox_copy_path(state.data, file);
  if (named || !copy) return;
  std::error_code ignored;
  fs::remove(*copy, ignored);
}

// Removes the item from queue.json first, then its copy: a crash in between leaves
// a stray copy, never a queued document without one.
bool finish(Core& core, const QueueItem& item, const std::string& token, const Served& served) {
  bool booked = change_for(core, token, [&](StoreState& state) {
    std::erase_if(state.queue, [&](const QueueItem& q) { return q.id == item.id; });
    save_queue(state);
    store_activity(state, served.activity);
  });
  if (booked && served.copy) {
    std::error_code ignored;
    fs::remove(*served.copy, ignored);
  }
  return booked;
}

void book(std::shared_ptr<Core> core, const QueueItem& item, const std::optional<std::string>& token, Served served) {
  switch (served.outcome) {
    case Outcome::back_to_setup:
      if (token) on_token_rejected(*core, *token);
      break;
    case Outcome::forgotten:
      break;
    case Outcome::postponed:
      if (postpone(*core, item, *token, served)) emit_activity(*core, served.activity);
      break;
    case Outcome::done:
    case Outcome::refused:
    case Outcome::gone:
      if (!finish(*core, item, *token, served)) break;
      emit_activity(*core, served.activity);
      if (served.new_trip && is_setup_finished(*core)) {
        record_new_trip(*core, served.activity);
        run_on_main_thread(core->app, [](AppHandle& app) { bring_main_window_forward(app); });
      }
      schedule_diagnostics(core);
      break;
  }
}

}  // namespace

ActivityItem queued_activity(const QueueItem& item) {
  ActivityItem activity = document_activity(item);
  activity.at = item.detected_at;
  activity.status = TransferStatus::queued;
  activity.message = std::string(QUEUED_MESSAGE);
  return activity;
}

ActivityItem transfer_activity(Core& core, const QueueItem& item, TransferStatus status, std::string message,
                               std::optional<Trip> trip, std::optional<std::string> draft_id) {
  ActivityItem activity = document_activity(item);
  activity.at = format_rfc3339(core.clock->now_ms());
  activity.status = status;
  activity.message = std::move(message);
  activity.trip = std::move(trip);
  activity.draft_id = std::move(draft_id);
  return activity;
}

std::string_view default_status_message(TransferStatus status) {
  switch (status) {
    case TransferStatus::queued: return QUEUED_MESSAGE;
    case TransferStatus::created: return "Neue Reise angelegt.";
    case TransferStatus::updated: return "Reise aktualisiert.";
    case TransferStatus::attached: return "Zur Reise hinzugefügt.";
    case TransferStatus::draft: return "Als Entwurf abgelegt.";
    case TransferStatus::duplicate: return "War schon übertragen.";
    case TransferStatus::ignored: return "Kein Reisedokument erkannt.";
    case TransferStatus::failed: return "Nicht übertragen.";
  }
  return "Nicht übertragen.";
}

std::string short_sha(std::string_view sha256) { return std::string(sha256.substr(0, 12)); }

std::optional<std::string> transfer_toast_text(TransferStatus status, const std::optional<Trip>& trip) {
  std::string_view heading;
  if (status == TransferStatus::created)
    heading = "Neue Reise übernommen";
  else if (status == TransferStatus::updated)
    heading = "Reise aktualisiert";
  else
    return std::nullopt;
  std::optional<std::string> name;
  std::optional<std::string> code;
  if (trip) {
    if (trip->destination && !trim_space(*trip->destination).empty())
      name = std::string(trim_space(*trip->destination));
    else if (!trim_space(trip->title).empty())
      name = std::string(trim_space(trip->title));
    if (trip->access_code && !trim_space(*trip->access_code).empty()) code = std::string(trim_space(*trip->access_code));
  }
  if (name && code) return fmt::format("{}: {} · Reisecode {}", heading, *name, *code);
  if (name) return fmt::format("{}: {}", heading, *name);
  if (code) return fmt::format("{} · Reisecode {}", heading, *code);
  return fmt::format("{}.", heading);
}

void notify_transfer(Core& core, TransferStatus status, const std::optional<Trip>& trip) {
  auto text = transfer_toast_text(status, trip);
  if (!text) return;
  auto shown = show_toast(core, std::move(*text), trip ? std::optional<std::string>(trip->id) : std::nullopt);
  if (!shown) queue_log().warn("notification failed: {}", shown.error());
}

void bring_main_window_forward(AppHandle& app) {
  open_main_window(app);
  if (!app.window_exists(MAIN_WINDOW)) return;
  app.unminimize(MAIN_WINDOW);
  if (app.has_focus(MAIN_WINDOW) == true) return;
  app.request_attention(MAIN_WINDOW);
}

Task<> upload_queue_loop(std::shared_ptr<Core> core) {
  for (;;) {
    if (!may_serve(*core)) {
      co_await core->queue_wake.wait();
      continue;
    }
    auto next = pick_next(*core);
    if (!next.due) {
      if (next.wait_ms > 0) co_await core->queue_wake.wait_for(core->clock->real(std::chrono::milliseconds(next.wait_ms)));
      continue;
    }
    auto& item = next.due;
    core->in_progress.fetch_add(1);
    auto permit = co_await core->send_lock.acquire();
    auto token = device_token(*core);
    Served served = co_await upload_item(core, *item, token);
    permit.reset();
    core->in_progress.fetch_sub(1);
    book(core, *item, token, std::move(served));
    publish_state(*core);
  }
}

std::expected<void, std::string> enqueue_document(Core& core, const std::string& sha256, const DocumentDetails& details,
                                                  const std::string& outbox_file) {
  QueueItem item;
  item.id = new_uuid();
  item.sha256 = sha256;
  item.file_name = details.file_name;
  item.origin = std::string(rec::word(details.origin));
  item.detected_at = format_rfc3339(core.clock->now_ms());
  item.file = outbox_file;
  item.folder = details.folder;
  item.file_time = details.file_time;
  item.window_auftrag = details.window_auftrag;
  ActivityItem activity = queued_activity(item);
  {
    auto state = core.state.lock();
    auto& queue = state->queue;
    bool queued = std::any_of(queue.begin(), queue.end(), [&](const QueueItem& q) { return q.sha256 == sha256; });
    if (queued || state->seen.contains(sha256)) {
      // Another intake of the same bytes came first, and this copy took the name of
      // its copy: kept while that one waits, removed once it was uploaded.
      remove_unqueued_copy(*state, outbox_file);
      return {};
    }
    // Queued durably before it counts as handled: a run that ends in between leaves
    // it queued, and a failed write leaves it for the next look.
    queue.push_back(std::move(item));
    if (auto saved = save_queue(*state); !saved) {
      queue.pop_back();
      remove_unqueued_copy(*state, outbox_file);
      return std::unexpected(fmt::format("queue.json not written ({})", saved.error()));
    }
    mark_seen(*state, sha256);
  }
  record_activity(core, activity);
  core.queue_wake.raise();
  publish_state(core);
  return {};
}

}  // namespace brelvano
