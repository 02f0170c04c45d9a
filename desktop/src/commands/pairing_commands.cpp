#include "commands/pairing_commands.hpp"

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/lists.hpp"
#include "pipeline/booking_add.hpp"
#include "commands/settings.hpp"
#include "service/api.hpp"
#include "app/snapshot.hpp"
#include "app/updater.hpp"
#include "pipeline/queue.hpp"
#include "service/device_token.hpp"
#include "service/pairing.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {

namespace {

Task<Outcome> pair(std::shared_ptr<Core> core, nlohmann::json args) {
  auto paired = co_await pair_device(core, string_arg(args, "code"));
  if (!paired) co_return refusal(paired.error());
  co_return state_result(*core);
}

// Never refused: the local reset runs whatever the service says. The token is taken
// back by the service, then removed from where it rests (the keyring may ask for its
// password); one the service does not take now stays owed and is sent again.
Task<Outcome> unpair(std::shared_ptr<Core> core, nlohmann::json) {
  forget_pairing(*core);
  log::to("pairing").info("unpaired");
  co_await settle_device_tokens(core, Unlock::ask);
  co_return state_result(*core);
}

// Proves the whole road to the service; the upload slot is not taken, so it runs
// beside an upload.
Task<Outcome> send_test_booking(std::shared_ptr<Core> core, nlohmann::json args) {
  auto token = device_token(*core);
  if (!token || !is_paired(*core)) co_return refusal(NOT_PAIRED_SENTENCE);
  nlohmann::json body = nlohmann::json::object();
  if (auto email = optional_string_arg(args, "email")) {
    std::string trimmed(trim_space(*email));
    if (!trimmed.empty()) body["email"] = trimmed;
  }
  auto request = build_request(core->api, "POST", "/test-booking", token);
  set_json_body(request, body.dump());
  auto answer = co_await send_and_read_document(core, std::move(request));
  if (!answer) {
    const ApiError& error = answer.error();
    if (error.kind == ApiErrorKind::unauthorized) on_token_rejected(*core, *token);
    if (error.kind == ApiErrorKind::offline) set_online(*core, false);
    co_return refusal(error_text(error));
  }
  set_online(*core, true);
  TransferStatus status = parse_transfer_status(answer->status);
  std::int64_t now = core->clock->now_ms();
  // An answer for a pairing forgotten meanwhile belongs to none of the lists.
  std::optional<bool> notify = core->state.with([&](StoreState& s) -> std::optional<bool> {
    if (!token_still_held(*core, *token)) return std::nullopt;
    s.settings.last_transfer_at = format_rfc3339(now);
    save_settings(s);
    return s.settings.notifications;
  });
  if (!notify) co_return refusal(NOT_PAIRED_SENTENCE);
  if (*notify) notify_transfer(*core, status, answer->trip);
  ActivityItem item{.id = new_uuid(),
                    .at = format_rfc3339(now),
                    .file_name = "Testbuchung",
                    .status = status,
                    .message = trim_space(answer->message).empty() ? std::string(default_status_message(status))
                                                                   : answer->message,
                    .trip = answer->trip,
                    .draft_id = answer->draft_id};
  record_activity(*core, item);
  publish_state(*core);
  co_return json_result(item);
}

Task<Outcome> open_url(std::shared_ptr<Core> core, nlohmann::json args) {
  auto link = portal_link(core->api.base_url, string_arg(args, "target"), optional_string_arg(args, "id"));
  if (!link) co_return refusal(link.error());
  if (auto opened = core->app->open_url(*link); !opened) {
    log::to("commands").warn("browser did not open: {}", opened.error());
    co_return refusal("Der Browser konnte nicht geöffnet werden.");
  }
  co_return null_result();
}

// Fetches and stages the version the check found; the state shows how it went.
Task<> update_download_job(std::shared_ptr<Core> core) {
  auto staged = co_await check_and_stage_update(core, true);
  if (!staged) log::to("commands").info("update: {}", staged.error());
}

std::string update_answer(const std::optional<std::string>& version) {
  return nlohmann::ordered_json{{"available", version.has_value()},
                                {"version", version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json()}}
      .dump();
}

Task<Outcome> check_update(std::shared_ptr<Core> core, nlohmann::json) {
  // A packaged program is updated by its package system.
  if (core->package && core->package->is_packaged()) co_return update_answer(std::nullopt);
  // A version on its way or waiting to be installed is the answer; nothing is asked.
  auto update = core->update.copy();
  if (update.state != UpdateState::idle && update.version) co_return update_answer(update.version);
  auto offer = co_await check_for_update(core);
  if (!offer) {
    log::to("commands").info("manual update check: {}", offer.error());
    co_return refusal("Die Suche nach einer neuen Version hat nicht geklappt. Bitte versuchen Sie es später noch einmal.");
  }
  if (!*offer) co_return update_answer(std::nullopt);
  core->runtime->spawn("update download", update_download_job(core));
  co_return update_answer((*offer)->version);
}

}  // namespace

std::expected<std::string, std::string> portal_link(std::string_view base, std::string_view target,
                                                    const std::optional<std::string>& id) {
  if (target == "help") return fmt::format("{}/connect#hilfe", base);
  if (target == "connect") return fmt::format("{}/portal/tourlotse/connect", base);
  if (target == "trips") return fmt::format("{}/portal/tourlotse/reisen", base);
  // Ids go into the link's path or fragment as they are, so only the safe form passes.
  if (target == "trip") {
    if (!id || !is_valid_id(*id)) return std::unexpected(std::string("Diese Reise kann nicht geöffnet werden."));
    return fmt::format("{}/portal/tourlotse/reisen/{}", base, *id);
  }
  if (target == "draft") {
    if (!id) return fmt::format("{}/portal/tourlotse/entwuerfe", base);
    if (!is_valid_id(*id)) return std::unexpected(std::string("Dieser Entwurf kann nicht geöffnet werden."));
    return fmt::format("{}/portal/tourlotse/entwuerfe#entwurf-{}", base, *id);
  }
  return std::unexpected(std::string("Diese Seite kann nicht geöffnet werden."));
}

void add_pairing_commands(CommandTable& table) {
  table["pair"] = {.args = {{"code", ArgType::string}}, .task = pair};
  table["unpair"] = {.task = unpair};
  table["send_test_booking"] = {.args = {{"email", ArgType::string, true}}, .task = send_test_booking};
  table["check_update"] = {.task = check_update};
  table["open_url"] = {.args = {{"target", ArgType::string}, {"id", ArgType::string, true}}, .task = open_url};
}

}  // namespace brelvano
