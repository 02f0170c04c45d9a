/*
 * Pairs this computer with an agency in one serialized flow. The typed code is normalized into its
 * wire form, the POST /pair body is built from it, and pair_device runs under core->pair_lock.
 * Inside the lock it refuses if the computer is already paired, clears the token file, sends the
 * request and keeps the returned token. It then writes the agency and device into the settings and
 * releases the lock. Only after that does it run resume_paired. Every failure comes back as a
 * German sentence meant for the user.
 */
#include "service/pairing.hpp"

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/detection.hpp"
#include "app/snapshot.hpp"
#include "pipeline/watcher.hpp"
#include "service/device_token.hpp"
#include "service/heartbeat.hpp"
#include "support/log.hpp"

namespace brelvano {

std::optional<std::string> pairing_wire_code(std::string_view typed) {
  // Bytes outside ASCII belong to characters outside ASCII, which are dropped whole.
  std::string kept;
  // Spaces, dashes and any other punctuation are skipped. For example, "r2wt 9fja" becomes
  // "R2WT9FJA".
  for (char c : typed) {
    // Subtracting 32 turns an ASCII lowercase letter into its uppercase form ('a' is 97, 'A' is
    // 65).
    if (c >= 'a' && c <= 'z') kept += static_cast<char>(c - 32);
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
  }
  // The code is refused if it does not have exactly eight kept characters, or if any kept
  // character is not in PAIRING_ALPHABET.
  if (kept.size() != 8 || kept.find_first_not_of(PAIRING_ALPHABET) != std::string::npos) return std::nullopt;
  // Inserts the dash after the fourth character: "R2WT9FJA" becomes "R2WT-9FJA".
  return kept.substr(0, 4) + "-" + kept.substr(4);
}

std::string pair_request_body(std::string_view wire_code, const DeviceInfo& device) {
  rec::Json body = {{"code", std::string(wire_code)},
                    {"device",
                     {{"name", device.name},
                      {"platform", device.platform},
                      {"arch", device.arch},
                      {"osVersion", device.os_version},
                      {"appVersion", device.app_version}}}};
  // dump_sorted keeps the output compact with its keys in byte order, so the same inputs always
  // give the same bytes.
  return rec::dump_sorted(body);
}

Task<std::expected<void, std::string>> pair_device(std::shared_ptr<Core> core, std::string typed) {
  auto code = pairing_wire_code(typed);
  // A malformed code is refused before the lock is taken or anything is sent.
  if (!code) co_return std::unexpected(std::string(CODE_SENTENCE));

  // Two pairings at once (the page and the command line, a double click) would both
  // register a device; the second waits and then finds this computer paired.
  auto permit = co_await core->pair_lock.acquire();
  // This check runs only after the permit is held, so a pairing that waited sees the result of the
  // one before it.
  if (is_paired(*core)) {
    // The agency name is empty if the settings hold no agency.
    std::string name = core->state.with([](StoreState& s) { return s.settings.agency ? s.settings.agency->name : ""; });
    co_return std::unexpected(fmt::format("Dieser Computer ist bereits mit {} verbunden.", name));
  }

  // The new token takes the file: an owed token there is taken back first.
  if (!co_await free_token_file(core)) co_return std::unexpected(std::string(PAIR_BUSY_SENTENCE));

  // The pairing request is built with no device token.
  auto request = build_request(core->api, "POST", "/pair", std::nullopt);
  set_json_body(request, pair_request_body(*code, core->api.device));
  auto answer = co_await send_and_read<PairResponse>(core, std::move(request));
  if (!answer) {
    // A retry_later failure becomes the "try again in a minute" sentence; every other failure uses
    // its own error text.
    if (answer.error().kind == ApiErrorKind::retry_later) co_return std::unexpected(std::string(PAIR_BUSY_SENTENCE));
    co_return std::unexpected(error_text(answer.error()));
  }

  // The token is stored before the settings change. If storing fails, the agency and device stay
  // untouched.
  auto kept = co_await keep_new_token(core, answer->token);
  if (!kept) {
    log::to("pairing").error("token not stored: {}", kept.error());
    co_return std::unexpected(std::string(NOT_STORED_SENTENCE));
  }

  {
    // All settings changes happen under the state lock and are saved before the lock is released.
    // onboarded is set back to false and the last diagnostics time is cleared, so the new pairing
    // starts fresh.
    auto state = core->state.lock();
    Settings& settings = state->settings;
    settings.agency = answer->agency;
    settings.device = Device{answer->device_id, core->api.device.name};
    settings.paused = false;
    settings.onboarded = false;
    settings.last_diagnostics_at.reset();
    save_settings(*state);
  }
  // The new token is put to use only after the settings naming its agency have been saved.
  use_new_token(*core, answer->token);
  // The permit is released before resume_paired, so a waiting pairing can go on (and find this
  // computer paired). The follow-up rounds also do not hold the lock.
  permit.reset();
  log::to("pairing").info("paired with {}", answer->agency.name);

  co_await resume_paired(core);
  co_return std::expected<void, std::string>{};
}

// Runs in a fixed order: one status poll first, then the heartbeat is woken, the watcher restarted
// and detection refreshed. The windows get the new state last.
Task<> resume_paired(std::shared_ptr<Core> core) {
  co_await poll_status(core);
  core->heartbeat_wake.raise();
  restart_watcher(*core);
  co_await refresh_detection(core, true);
  publish_state(*core);
}

}  // namespace brelvano
