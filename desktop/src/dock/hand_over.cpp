/*
 * Runs the dock's hand-over. start_hand_over takes a snapshot of the dock's reading under the dock
 * lock, sets the busy phase and spawns hand_over. The job opens the chosen documents, admits their
 * PDFs to the trip, polls until no file is checking, and stops at a refused file. In send mode it
 * then confirms the booking and polls until sending ends. finish runs for every outcome: it clears
 * hand_over_running, writes the phase, message or result into the dock's state, logs, places and
 * publishes the dock, and wakes the dock task.
 */
#include "dock/hand_over.hpp"

#include <algorithm>
#include <optional>

#include "app/core.hpp"
#include "dock/document_names.hpp"
#include "dock/dock_view.hpp"
#include "pipeline/booking_add.hpp"
#include "pipeline/booking_send.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "window_auftrag/tables.hpp"

namespace brelvano {
namespace {

using Step = std::expected<void, std::string>;

// Why a hand-over stopped: the sentence the dock shows, and whether a refused file of
// the trip was the cause (the failure then goes once no file is refused).
struct Stop {
  std::string sentence;
  // Becomes dock.failed_on_refusal in finish. Only a refusal found in the trip sets it.
  bool refused_file = false;
};
using Outcome = std::expected<std::optional<HandOverResult>, Stop>;

std::unexpected<std::string> failure(std::string_view sentence) { return std::unexpected(std::string(sentence)); }
// A Stop made here always has refused_file false.
std::unexpected<Stop> stop(std::string sentence) { return std::unexpected(Stop{std::move(sentence)}); }

// Read under the booking lock; true while any file of the trip still awaits its check.
bool any_checking(Core& core) {
  return core.booking.with([](Booking& booking) {
    return std::ranges::any_of(booking.files, [](const BookingFile& f) { return f.state == BookingFileState::checking; });
  });
}

// The chosen rows in the table's order: each row whose plain description is one of
// the given ones, two rows of one description both; a given one that names no row
// is left out.
std::vector<DocumentRow> choose(const DocumentsReading& reading, const std::vector<std::string>& descriptions) {
  // Both sides are compared as plain text. Given {"Rechnung"} and rows Rechnung, Voucher,
  // Rechnung, both Rechnung rows are chosen in table order. Each row is tested once, so a
  // description given twice picks no row twice.
  std::vector<std::string> wanted;
  for (const auto& d : descriptions) wanted.push_back(plain_text(d));
  std::vector<DocumentRow> chosen;
  for (auto& row : document_rows(reading.documents))
    if (std::ranges::find(wanted, plain_text(row.document.description)) != wanted.end()) chosen.push_back(std::move(row));
  return chosen;
}

// Every file of the trip checked.
Task<Step> wait_for_checks(Core& core) {
  const Clock& clock = *core.clock;
  // Looks every 300 ms for up to 180 s. The deadline is tested only while a file is still
  // checking, so a trip with nothing checking passes at once.
  auto deadline = clock.steady_now() + CHECKS_WAIT_LIMIT;
  while (any_checking(core)) {
    if (clock.steady_now() >= deadline) co_return failure(CHECKS_LATE_SENTENCE);
    co_await sleep(clock, HAND_OVER_LOOK_INTERVAL);
  }
  co_return Step();
}

// The sentence about the trip's first refused file, if one is.
std::optional<std::string> refusal_in_trip(Core& core) {
  // The refused file is copied out, so the sentence is formatted after the lock is released; only
  // the first refused file in the trip's order is reported.
  auto refused = core.booking.with([](Booking& booking) -> std::optional<BookingFile> {
    auto found = std::ranges::find_if(booking.files,
                                      [](const BookingFile& f) { return f.state == BookingFileState::refused; });
    if (found == booking.files.end()) return std::nullopt;
    return *found;
  });
  if (!refused) return std::nullopt;
  std::string name = strip_pdf_suffix(refused->file_name);
  // An overridable refusal asks for "Trotzdem mitnehmen"; any other refusal shows the file's own
  // message or a default sentence.
  if (refused->overridable)
    return fmt::format(
        "„{}“ wurde nicht als Reiseunterlage erkannt. Gehört es zur Reise, wählen Sie „Trotzdem mitnehmen“.", name);
  return fmt::format("„{}“: {}", name, refused->message.value_or("Das ist keine Reiseunterlage."));
}

// The whole trip as one: started, then waited for; its outcome as the dock shows it.
Task<std::expected<HandOverResult, std::string>> transfer_trip(Core& core) {
  // Counted before confirm_booking, because a transfer that goes through empties the trip. Files
  // that are ready or sent count.
  std::size_t documents = core.booking.with([](Booking& booking) {
    return static_cast<std::size_t>(std::ranges::count_if(booking.files, [](const BookingFile& f) {
      return f.state == BookingFileState::ready || f.state == BookingFileState::sent;
    }));
  });
  // Cleared so that a result found after the wait belongs to this transfer; transfer_outcome
  // treats no result as a failure.
  core.booking.with([](Booking& booking) { booking.last_result.reset(); });
  auto started = confirm_booking(core);
  if (!started) co_return std::unexpected(started.error());

  const Clock& clock = *core.clock;
  auto deadline = clock.steady_now() + TRANSFER_WAIT_LIMIT;
  // Polls booking.sending every 300 ms; still sending after 180 s ends with
  // HAND_OVER_FAILED_SENTENCE.
  while (core.booking.with([](Booking& booking) { return booking.sending; })) {
    if (clock.steady_now() >= deadline) co_return failure(HAND_OVER_FAILED_SENTENCE);
    co_await sleep(clock, HAND_OVER_LOOK_INTERVAL);
  }
  co_return core.booking.with([&](Booking& booking) { return transfer_outcome(booking, documents); });
}

std::string status_name(TransferStatus status) {
  std::string name(rec::word(status));
  // The first character is raised to upper case by ASCII arithmetic; an empty word stays empty.
  if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// The job's end, whatever happened: the dock leaves its busy phase with the outcome.
void finish(Core& core, const HandOverJob& job, const Outcome& outcome) {
  // Cleared first, so the hooks that skip work during a hand-over act again.
  core.hand_over_running.with([](bool& running) { running = false; });
  core.dock->with([&](DockState& dock) {
    // Reset, then set by the outcome. A stop gives the failed phase with its sentence and an open
    // list; a send result is stored and opens the list; a finished keep leaves the list closed.
    dock.phase = DockPhase::idle;
    dock.failed_on_refusal = false;
    if (!outcome) {
      dock.phase = DockPhase::failed;
      dock.message = outcome.error().sentence;
      dock.failed_on_refusal = outcome.error().refused_file;
      dock.open = true;
    } else if (*outcome) {
      dock.result = **outcome;
      dock.open = true;
    }
  });
  auto& logger = log::to("dock");
  std::size_t chosen = job.open.chosen.size();
  bool send = job.mode == HandOverMode::send;
  if (!outcome)
    logger.info("dock: {} documents of a Vorgang not {}", chosen, send ? "handed over" : "kept");
  else if (*outcome)
    logger.info("dock: {} documents handed over as one trip ({})", (*outcome)->documents,
                status_name((*outcome)->status));
  else
    logger.info("dock: {} documents of a Vorgang kept for the trip", chosen);
  // The wake makes the dock task read the order again soon.
  place_dock(core);
  publish_dock(core);
  core.dock_wake.raise();
}

// Steps run in order and any failure ends the job as a Stop. Keep mode ends with no result after
// the checks, and only send mode goes on to the transfer.
Task<Outcome> run_hand_over(std::shared_ptr<Core> core, const HandOverJob& job) {
  auto taken = co_await open_documents(core, job.open);
  if (!taken) co_return stop(taken.error());
  // With nothing newly taken nothing is admitted, but the trip's existing files are still waited
  // for and checked.
  if (!taken->empty()) {
    std::vector<TripFile> files;
    for (const auto& pdf : *taken) files.push_back({pdf.path, pdf.bytes, pdf.version, pdf.row});
    auto added = admit_booking_files(*core, files);
    if (!added) co_return stop(added.error());
  }
  auto checked = co_await wait_for_checks(*core);
  if (!checked) co_return stop(checked.error());
  // Any refused file in the trip stops the job, not only one just added.
  if (auto refusal = refusal_in_trip(*core)) co_return std::unexpected(Stop{std::move(*refusal), true});
  if (job.mode != HandOverMode::send) co_return std::nullopt;
  auto result = co_await transfer_trip(*core);
  if (!result) co_return stop(result.error());
  co_return std::move(*result);
}

}  // namespace

std::expected<HandOverResult, std::string> transfer_outcome(const Booking& booking, std::size_t documents) {
  // A booking error wins over any stored result.
  if (booking.error) return std::unexpected(*booking.error);
  // A transfer that went through empties the trip; a file there now was dropped in the
  // main window afterwards.
  if (!booking.last_result) return failure(HAND_OVER_FAILED_SENTENCE);
  const BookingResult& r = *booking.last_result;
  return HandOverResult{r.status, r.trip, r.draft_id, r.message, documents};
}

std::expected<void, std::string> dock_keep(Core& core, const std::vector<std::string>& documents) {
  // Keep needs at least one description; send may go with none.
  if (documents.empty()) return failure(CHOOSE_DOCUMENT_SENTENCE);
  return start_hand_over(core, documents, HandOverMode::keep);
}

std::expected<void, std::string> dock_send(Core& core, const std::vector<std::string>& documents) {
  // Documents kept before, or added in the main window, may go alone.
  bool waiting = core.booking.with([](Booking& booking) {
    // Any file that is not refused lets send go with no description.
    return std::ranges::any_of(booking.files, [](const BookingFile& f) { return f.state != BookingFileState::refused; });
  });
  if (documents.empty() && !waiting) return failure(CHOOSE_DOCUMENT_SENTENCE);
  return start_hand_over(core, documents, HandOverMode::send);
}

std::expected<void, std::string> start_hand_over(Core& core, const std::vector<std::string>& documents,
                                                 HandOverMode mode) {
  struct Taken {
    DocumentsReading reading;
    std::optional<FirstRead> first_read;
    std::vector<TakenContent> taken;
  };
  std::optional<Taken> taken;
  bool gone = false;
  // Under one dock lock: with no reading the order is gone; while busy nothing is taken; otherwise
  // the reading is copied and the busy phase set. A second start therefore sees the busy phase and
  // does nothing.
  core.dock->with([&](DockState& dock) {
    if (!dock.reading) {
      gone = true;
      return;
    }
    if (dock.phase == DockPhase::collecting || dock.phase == DockPhase::sending) return;
    std::optional<FirstRead> first_read;
    // The first read goes along only when it belongs to the same order and frame as the reading.
    if (dock.first_read && dock.first_read->auftrag == dock.reading->auftrag &&
        dock.first_read->frame == dock.reading->frame)
      first_read = dock.first_read;
    taken = Taken{*dock.reading, std::move(first_read), dock.taken};
    dock.phase = mode == HandOverMode::send ? DockPhase::sending : DockPhase::collecting;
    dock.message.reset();
    dock.result.reset();
    dock.open = false;
    dock.fitted_height.reset();
  });
  // Tested before taken, since gone leaves taken empty.
  if (gone) return failure(ORDER_GONE_SENTENCE);
  // A start during a running hand-over is answered as success and changes nothing.
  if (!taken) return {};  // a hand-over runs already

  HandOverJob job{mode, OpenRequest{taken->reading, choose(taken->reading, documents), std::move(taken->first_read),
                                    std::move(taken->taken)}};
  core.hand_over_running.with([](bool& running) { running = true; });
  place_dock(core);
  publish_dock(core);
  // The job runs detached; its outcome reaches the user only through finish, the dock's state and
  // the "dock" event.
  core.runtime->spawn("dock hand-over", hand_over(core.shared_from_this(), std::move(job)));
  return {};
}

Task<> hand_over(std::shared_ptr<Core> core, HandOverJob job) {
  auto outcome = co_await run_hand_over(core, job);
  finish(*core, job, outcome);
}

}  // namespace brelvano
