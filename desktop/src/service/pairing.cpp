#include "service/pairing.hpp"

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/detection.hpp"
#include "app/snapshot.hpp"
#include "pipeline/watcher.hpp"
#include "service/credentials.hpp"
#include "service/heartbeat.hpp"
#include "support/log.hpp"

namespace brelvano {
namespace {

// What follows a pairing, or a token the keyring gave late: the first status round,
// the watcher and the detection, and the new state for the windows.
Task<> resume_paired(std::shared_ptr<Core> core) {
  co_await poll_status(core);
  core->heartbeat_wake.raise();
  restart_watcher(*core);
  co_await refresh_detection(core, true);
  publish_state(*core);
}

Task<> revoke_device_token_job(std::shared_ptr<Core> core, std::string token) {
  auto told = co_await tell_service_unpaired(core, std::move(token));
  if (told)
    log::to("pairing").info("an older device token of this computer was revoked at the service");
  else
    log::to("pairing").warn("an older device token of this computer was not revoked at the service ({}); its device "
                            "can be removed in Brelvano Online",
                            error_text(told.error()));
}

// What the keyring owes, and the token that waits in the file, once more; an older
// token the file's replaces in the keyring is revoked, unless that is `revoked` already.
Task<> settle_keyring_job(std::shared_ptr<Core> core, std::optional<std::string> revoked) {
  auto settle = [core] { return retry_keyring(*core); };
  auto kept = co_await run_blocking(core->runtime->blocking_pool(), std::move(settle));
  if (kept.replaced && kept.replaced != revoked) revoke_device_token(core, std::move(*kept.replaced));
}

// A token the keyring gave: the one held already, taken now, or one no computer holds.
enum class KeyringToken { held, taken, spare };

Task<> take_keyring_token_job(std::shared_ptr<Core> core, std::string token) {
  // After a pairing that runs now, whose token is then the newer one.
  auto permit = co_await core->pair_lock.acquire();
  auto decide = [core, token] {
    std::lock_guard lock(core->token_at_rest);
    auto held = device_token(*core);
    if (held == token) return KeyringToken::held;
    bool agency = core->state.with([](StoreState& s) { return s.settings.agency.has_value(); });
    if (held || !agency) return KeyringToken::spare;
    set_device_token(*core, token);
    return KeyringToken::taken;
  };
  KeyringToken outcome = co_await run_blocking(core->runtime->blocking_pool(), std::move(decide));
  permit.reset();
  if (outcome == KeyringToken::taken) {
    log::to("pairing").info("the keyring gave the device token once it answered, paired again");
    co_await resume_paired(core);
    co_return;
  }
  if (outcome == KeyringToken::spare) revoke_device_token(core, token);
  co_await settle_keyring_job(core, token);
}

}  // namespace

std::optional<std::string> pairing_wire_code(std::string_view typed) {
  // Bytes outside ASCII belong to characters outside ASCII, which are dropped whole.
  std::string kept;
  for (char c : typed) {
    if (c >= 'a' && c <= 'z') kept += static_cast<char>(c - 32);
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
  }
  if (kept.size() != 8 || kept.find_first_not_of(PAIRING_ALPHABET) != std::string::npos) return std::nullopt;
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
  return rec::dump_sorted(body);
}

Task<std::expected<void, std::string>> pair_device(std::shared_ptr<Core> core, std::string typed) {
  auto code = pairing_wire_code(typed);
  if (!code) co_return std::unexpected(std::string(CODE_SENTENCE));

  // Two pairings at once (the page and the command line, a double click) would both
  // register a device; the second waits and then finds this computer paired.
  auto permit = co_await core->pair_lock.acquire();
  if (is_paired(*core)) {
    std::string name = core->state.with([](StoreState& s) { return s.settings.agency ? s.settings.agency->name : ""; });
    co_return std::unexpected(fmt::format("Dieser Computer ist bereits mit {} verbunden.", name));
  }

  auto request = build_request(core->api, "POST", "/pair", std::nullopt);
  set_json_body(request, pair_request_body(*code, core->api.device));
  auto answer = co_await send_and_read<PairResponse>(core, std::move(request));
  if (!answer) {
    if (answer.error().kind == ApiErrorKind::retry_later) co_return std::unexpected(std::string(PAIR_BUSY_SENTENCE));
    co_return std::unexpected(error_text(answer.error()));
  }

  // The secret store may be slow to answer (D-Bus), so it is not asked on a worker.
  auto store = [core, token = answer->token] { return store_device_token(*core, token); };
  auto stored = co_await run_blocking(core->runtime->blocking_pool(), std::move(store));
  if (!stored) {
    log::to("pairing").error("token not stored: {}", stored.error());
    co_return std::unexpected(std::string(NOT_STORED_SENTENCE));
  }
  if (stored->replaced) revoke_device_token(core, std::move(*stored->replaced));

  {
    auto state = core->state.lock();
    Settings& settings = state->settings;
    settings.agency = answer->agency;
    settings.device = Device{answer->device_id, core->api.device.name};
    settings.paused = false;
    settings.onboarded = false;
    settings.last_diagnostics_at.reset();
    save_settings(*state);
  }
  set_device_token(*core, answer->token);
  permit.reset();
  log::to("pairing").info("paired with {}", answer->agency.name);

  co_await resume_paired(core);
  co_return std::expected<void, std::string>{};
}

Task<ApiResult<rec::Json>> tell_service_unpaired(std::shared_ptr<Core> core, std::string token) {
  auto request = build_request(core->api, "POST", "/unpair", token);
  co_return co_await send_and_read_value(std::move(core), std::move(request));
}

void revoke_device_token(const std::shared_ptr<Core>& core, std::string token) {
  core->runtime->spawn("revoke_device_token_job", revoke_device_token_job(core, std::move(token)));
}

void take_keyring_token(const std::shared_ptr<Core>& core, std::string token) {
  core->runtime->spawn("take_keyring_token_job", take_keyring_token_job(core, std::move(token)));
}

Task<> settle_keyring(std::shared_ptr<Core> core) { return settle_keyring_job(std::move(core), std::nullopt); }

void keyring_answers_again(const std::shared_ptr<Core>& core) {
  core->runtime->spawn("settle_keyring", settle_keyring(core));
}

}  // namespace brelvano
