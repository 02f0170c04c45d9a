/*
 * Command bodies for the trip assembled by hand. Each one reads or edits core.booking under its
 * lock, saves with save_booking after an edit, and answers with the fresh booking view or a German
 * refusal text. add_booking_commands registers each body with its argument specs, which the
 * dispatcher checks before the body runs, so the readers here can assume the keys exist with the
 * right type. Removing a file or taking one anyway is refused while the booking is being sent.
 */
#include "commands/booking_commands.hpp"

#include <algorithm>
#include <exception>

#include "app/core.hpp"
#include "commands/booking_pick.hpp"
#include "pipeline/booking_add.hpp"
#include "pipeline/booking_send.hpp"
#include "pipeline/recent.hpp"

namespace brelvano {

namespace {

Outcome view_result(Core& core) { return json_result(booking_view(core.booking.copy())); }

Outcome view_or_refusal(const std::expected<BookingView, std::string>& outcome) {
  if (!outcome) return refusal(outcome.error());
  return json_result(*outcome);
}

Task<Outcome> get_booking(std::shared_ptr<Core> core, nlohmann::json) { co_return view_result(*core); }

Task<Outcome> booking_add(std::shared_ptr<Core> core, nlohmann::json args) {
  auto texts = strings_arg(args, "paths");
  std::vector<std::filesystem::path> paths(texts.begin(), texts.end());
  co_return view_or_refusal(add_booking_files(*core, paths));
}

// Any state, any number of entries with the id; an unknown id still saves.
Task<Outcome> booking_remove(std::shared_ptr<Core> core, nlohmann::json args) {
  std::string id = string_arg(args, "id");
  bool removed = core->booking.with([&](Booking& b) {
    // While sending, nothing changes and SENDING_SENTENCE becomes the refusal.
    if (b.sending) return false;
    std::erase_if(b.files, [&](const BookingFile& f) { return f.id == id; });
    // Any earlier booking error is cleared once the list has been edited.
    b.error.reset();
    return true;
  });
  if (!removed) co_return refusal(SENDING_SENTENCE);
  // Saved after the lock is released, also when no entry had the id.
  save_booking(*core);
  co_return view_result(*core);
}

// Only a file refused for a reason the user may override is checked again, in the
// version that was refused (its copy), else as it is now at its place.
Task<Outcome> booking_take_anyway(std::shared_ptr<Core> core, nlohmann::json args) {
  std::string id = string_arg(args, "id");
  auto taken = core->booking.with([&](Booking& b) -> std::expected<std::filesystem::path, std::string> {
    if (b.sending) return refusal(SENDING_SENTENCE);
    auto file = std::find_if(b.files.begin(), b.files.end(), [&](const BookingFile& f) {
      // Only an entry that was refused and marked overridable qualifies; any other entry gets the
      // generic refusal.
      return f.id == id && f.state == BookingFileState::refused && f.overridable;
    });
    if (file == b.files.end()) return refusal("Diese Datei kann nicht mitgenommen werden.");
    // With a hash, booking_copy_path may give the kept copy of the refused version, which is
    // preferred over the source path.
    auto refused_copy = file->sha256 ? booking_copy_path(core->data_dir, *file->sha256) : std::nullopt;
    if (!refused_copy && !file->source) return refusal("Die Datei wurde nicht gefunden.");
    // The entry turns to checking before the check starts, so the view returned below already
    // shows it.
    file->state = BookingFileState::checking;
    file->message.reset();
    b.error.reset();
    return refused_copy ? *refused_copy : std::filesystem::path(*file->source);
  });
  if (!taken) co_return refusal(taken.error());
  save_booking(*core);
  // The check runs in the background on the chosen path; this command does not wait for it.
  start_take_anyway_check(core, id, *taken);
  co_return view_result(*core);
}

Task<Outcome> booking_confirm(std::shared_ptr<Core> core, nlohmann::json) {
  co_return view_or_refusal(confirm_booking(*core));
}

Task<Outcome> booking_discard(std::shared_ptr<Core> core, nlohmann::json) {
  co_return view_or_refusal(discard_booking(*core));
}

Task<Outcome> recent_documents(std::shared_ptr<Core> core, nlohmann::json) {
  std::optional<std::vector<RecentDocument>> documents;
  try {
    // Any exception from the job becomes the refusal below.
    documents = co_await recent_documents_job(core);
  } catch (const std::exception&) {
    // Not logged: the page asks again every few seconds.
  }
  if (!documents) co_return refusal("Die Liste konnte nicht gelesen werden.");
  co_return json_result(*documents);
}

Task<Outcome> booking_pick(std::shared_ptr<Core> core, nlohmann::json) {
  auto picked = co_await pick_booking_files(core);
  co_return view_or_refusal(picked);
}

}  // namespace

void add_booking_commands(CommandTable& table) {
  table["get_booking"] = {.task = get_booking};
  table["booking_add"] = {.args = {{"paths", ArgType::strings}}, .task = booking_add};
  table["booking_remove"] = {.args = {{"id", ArgType::string}}, .task = booking_remove};
  table["booking_take_anyway"] = {.args = {{"id", ArgType::string}}, .task = booking_take_anyway};
  table["booking_confirm"] = {.task = booking_confirm};
  table["booking_discard"] = {.task = booking_discard};
  table["booking_pick"] = {.task = booking_pick};
  table["recent_documents"] = {.task = recent_documents};
}

}  // namespace brelvano
