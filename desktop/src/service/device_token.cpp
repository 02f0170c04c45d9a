#include "service/device_token.hpp"

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/store.hpp"
#include "service/api.hpp"
#include "service/limited_keyring.hpp"
#include "service/pairing.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

using KeyringRead = std::expected<std::optional<std::string>, std::string>;

// What one look at the rest found: the file's token and the keyring's answer.
struct Rest {
  std::optional<std::string> file;
  KeyringRead entry;
};

// What a settling did with the token that is to be in use.
struct Settled {
  bool adopted = false;     // the awaited token was taken from the keyring
  bool in_keyring = false;  // the token in use (or claimed) rests in the keyring
  std::string keyring_failure;
};

bool is_refused_as_locked(const KeyringRead& read) { return !read && read.error() == CREDENTIALS_LOCKED; }

std::optional<std::string> entry_token(const KeyringRead& read) {
  if (!read || !*read || (*read)->empty()) return std::nullopt;
  return **read;
}

std::optional<std::string> read_token_file(const std::filesystem::path& data) {
  auto bytes = read_state_bytes(data / TOKEN_FILE);
  if (!bytes || !*bytes || !is_valid_utf8(**bytes)) return std::nullopt;
  auto token = trim_space(**bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::expected<void, std::string> write_token_file(const std::filesystem::path& data, std::string_view token) {
  std::filesystem::path file = data / TOKEN_FILE;
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  return replace_file(file, temporary, token);
}

bool remove_token_file(const std::filesystem::path& data) {
  std::error_code ec;
  std::filesystem::remove(data / TOKEN_FILE, ec);
  return !ec;
}

// The token that is to rest: claimed by a pairing, or in use.
std::optional<std::string> current_token(const DeviceTokens& tokens) {
  return tokens.claimed ? tokens.claimed : tokens.in_use;
}

void warn_entry_kept_locked() {
  log::to("credentials")
      .warn("entry not removed, the keyring is locked: {} {}; it is removed once the keyring is unlocked, or by hand "
            "as the removal checklist says (docs/install-and-removal.md)",
            IDENTIFIER, TOKEN_USER);
}

Task<ApiResult<rec::Json>> tell_service_unpaired(std::shared_ptr<Core> core, std::string token) {
  auto request = build_request(core->api, "POST", "/unpair", token);
  co_return co_await send_and_read_value(std::move(core), std::move(request));
}

// Each owed token once to the service; what it does not take back stays owed, and its
// failure is logged once.
Task<> revoke_owed(std::shared_ptr<Core> core) {
  auto owed = core->tokens.with([](DeviceTokens& t) { return t.owed; });
  for (const std::string& token : owed) {
    auto told = co_await tell_service_unpaired(core, token);
    // A token the service does not know any more is as good as taken back.
    bool taken = told || told.error().kind == ApiErrorKind::unauthorized;
    bool first_failure = core->tokens.with([&](DeviceTokens& t) {
      if (taken) {
        t.owed.erase(token);
        t.warned.erase(token);
        t.revoked.insert(token);
        return false;
      }
      return t.warned.insert(token).second;
    });
    if (told)
      log::to("pairing").info("a device token this computer no longer uses was revoked at the service");
    else if (!taken && first_failure)
      log::to("pairing").warn("a device token this computer no longer uses was not revoked at the service ({}); it "
                              "is tried again every minute",
                              error_text(told.error()));
  }
}

// A token found at rest that nothing uses is owed, unless it is revoked already.
void owe_if_unused(Core& core, const std::optional<std::string>& token) {
  if (!token) return;
  core.tokens.with([&](DeviceTokens& t) {
    if (t.in_use == token || t.claimed == token || t.revoked.contains(*token)) return;
    t.owed.insert(*token);
  });
}

bool adopt_awaited(Core& core, const std::string& token) {
  return core.tokens.with([&](DeviceTokens& t) {
    if (!t.awaited || t.in_use || t.claimed || t.revoked.contains(token)) return false;
    t.in_use = token;
    t.awaited = false;
    return true;
  });
}

// On the blocking pool, after the owed tokens were sent to the service: the file and
// the entry keep the token that is to rest and what is still owed, and lose what is
// revoked. Only a keyring whose look at the entry was not refused is changed, with
// `unlock` as that look had it unless its unlock window was cancelled there.
Settled apply_rest(Core& core, const Rest& rest, Unlock unlock, bool file_written_now) {
  DeviceTokens tokens = core.tokens.copy();
  auto current = current_token(tokens);
  auto entry = entry_token(rest.entry);
  auto revoked = [&](const std::optional<std::string>& token) { return token && tokens.revoked.contains(*token); };
  Settled settled{.in_keyring = current && entry == current};
  if (!rest.entry) settled.keyring_failure = rest.entry.error();

  if (rest.file && rest.file != current && revoked(rest.file)) remove_token_file(core.data_dir);

  if (is_refused_as_locked(rest.entry) && !current) {
    bool first = core.tokens.with([](DeviceTokens& t) { return !std::exchange(t.removal_warned, true); });
    if (first) warn_entry_kept_locked();
  }
  if (!rest.entry) return settled;

  LimitedKeyring& keyring = *core.credentials;
  bool entry_free = !entry || revoked(entry);
  if (current && !settled.in_keyring && entry_free) {
    auto written = keyring.write(IDENTIFIER, TOKEN_USER, *current, unlock);
    settled.in_keyring = written.has_value();
    if (!written) settled.keyring_failure = written.error();
  } else if (entry && !current && revoked(entry)) {
    if (keyring.remove(IDENTIFIER, TOKEN_USER, Unlock::leave_locked) && tokens.removal_warned) {
      core.tokens.with([](DeviceTokens& t) { t.removal_warned = false; });
      log::to("credentials").info("entry removed once the keyring was unlocked: {} {}", IDENTIFIER, TOKEN_USER);
    }
  }
  if (settled.in_keyring && rest.file == current && remove_token_file(core.data_dir) && !file_written_now)
    log::to("credentials").info("token moved from the app data folder into the keyring");
  return settled;
}

Rest look_at_rest(Core& core, Unlock unlock) {
  return Rest{read_token_file(core.data_dir), core.credentials->read(IDENTIFIER, TOKEN_USER, unlock)};
}

// What the look found: an awaited token taken, a token nothing uses owed. True when
// the awaited token was taken.
bool take_in(Core& core, const Rest& rest) {
  auto entry = entry_token(rest.entry);
  bool adopted = entry && adopt_awaited(core, *entry);
  owe_if_unused(core, rest.file);
  owe_if_unused(core, entry);
  return adopted;
}

bool anything_owed(Core& core) {
  return core.tokens.with([](DeviceTokens& t) { return !t.owed.empty(); });
}

// A window cancelled at the look is not shown again for the changes.
Unlock unlock_after(const Rest& rest, Unlock unlock) {
  return is_refused_as_locked(rest.entry) ? Unlock::leave_locked : unlock;
}

// Under Core::token_lock.
Task<Settled> settle_rest(std::shared_ptr<Core> core, Unlock unlock, bool file_written_now) {
  auto look = [core, unlock] { return look_at_rest(*core, unlock); };
  Rest rest = co_await run_blocking(core->runtime->blocking_pool(), std::move(look));
  bool adopted = take_in(*core, rest);
  co_await revoke_owed(core);
  auto apply = [core, rest = std::move(rest), unlock, file_written_now] {
    return apply_rest(*core, rest, unlock_after(rest, unlock), file_written_now);
  };
  Settled settled = co_await run_blocking(core->runtime->blocking_pool(), std::move(apply));
  settled.adopted = adopted;
  co_return settled;
}

// After an adoption, outside the lock: the computer is paired again.
Task<> resume_after(std::shared_ptr<Core> core) {
  log::to("pairing").info("the keyring gave the device token once it answered, paired again");
  co_await resume_paired(core);
}

}  // namespace

void load_device_token(const std::shared_ptr<Core>& core, bool paired) {
  if (paired) {
    if (auto file = read_token_file(core->data_dir)) {
      set_device_token(*core, std::move(file));
    } else {
      auto read = core->credentials->read(IDENTIFIER, TOKEN_USER, Unlock::ask);
      if (auto token = entry_token(read)) {
        set_device_token(*core, std::move(token));
        return;  // nothing else rests
      }
      if (!read) core->tokens.with([](DeviceTokens& t) { t.awaited = true; });
      if (is_refused_as_locked(read))
        log::to("credentials")
            .warn("the keyring is locked: {} {} is read once it is unlocked", IDENTIFIER, TOKEN_USER);
      if (!read) return;  // the keyring's answer, or the next minute, brings it
    }
  }
  tidy_device_tokens(core, paired ? Unlock::leave_locked : Unlock::ask);
}

Task<bool> free_token_file(std::shared_ptr<Core> core) {
  auto permit = co_await core->token_lock.acquire();
  auto read = [data = core->data_dir] { return read_token_file(data); };
  auto file = co_await run_blocking(core->runtime->blocking_pool(), std::move(read));
  if (!file) co_return true;
  owe_if_unused(*core, file);
  co_await revoke_owed(core);
  auto [owed, revoked] = core->tokens.with([&](DeviceTokens& t) {
    return std::pair{t.owed.contains(*file), t.revoked.contains(*file)};
  });
  if (revoked) remove_token_file(core->data_dir);
  co_return !owed;
}

Task<std::expected<void, std::string>> keep_new_token(std::shared_ptr<Core> core, std::string token) {
  auto permit = co_await core->token_lock.acquire();
  // The new pairing replaces whatever this computer held before.
  core->tokens.with([&](DeviceTokens& t) {
    if (t.in_use) t.owed.insert(*std::exchange(t.in_use, std::nullopt));
    t.claimed = token;
    t.awaited = false;
  });
  auto write = [data = core->data_dir, token] { return write_token_file(data, token); };
  auto in_file = co_await run_blocking(core->runtime->blocking_pool(), std::move(write));
  Settled settled = co_await settle_rest(core, Unlock::ask, in_file.has_value());
  if (!in_file && !settled.in_keyring) {
    // Nowhere to keep it: the service takes it back at once.
    core->tokens.with([&](DeviceTokens& t) {
      t.claimed.reset();
      t.owed.insert(token);
    });
    co_await revoke_owed(core);
    co_return std::unexpected(std::move(in_file.error()));
  }
  if (!settled.in_keyring)
    log::to("credentials")
        .warn("Secret Service unavailable ({}), token kept in the app data folder", settled.keyring_failure);
  co_return std::expected<void, std::string>{};
}

void use_new_token(Core& core, const std::string& token) {
  core.tokens.with([&](DeviceTokens& t) {
    t.in_use = token;
    t.claimed.reset();
  });
}

bool release_device_token(Core& core, const std::optional<std::string>& only_if, bool refused) {
  return core.tokens.with([&](DeviceTokens& t) {
    if (only_if && t.in_use != only_if) return false;
    t.awaited = false;
    if (!t.in_use) return false;
    (refused ? t.revoked : t.owed).insert(*t.in_use);
    t.in_use.reset();
    return true;
  });
}

void tidy_device_tokens(const std::shared_ptr<Core>& core, Unlock unlock) {
  auto permit = core->token_lock.try_acquire();
  if (!permit) return settle_device_tokens_soon(core, unlock);
  Rest rest = look_at_rest(*core, unlock);
  if (take_in(*core, rest)) core->runtime->spawn("resume_paired", resume_after(core));
  if (anything_owed(*core)) {
    permit.reset();
    return settle_device_tokens_soon(core, unlock_after(rest, unlock));
  }
  apply_rest(*core, rest, unlock_after(rest, unlock), false);
}

Task<> settle_device_tokens(std::shared_ptr<Core> core, Unlock unlock) {
  Settled settled;
  {
    auto permit = co_await core->token_lock.acquire();
    settled = co_await settle_rest(core, unlock, false);
  }
  if (settled.adopted) co_await resume_after(core);
}

void settle_device_tokens_soon(const std::shared_ptr<Core>& core, Unlock unlock) {
  core->runtime->spawn("settle_device_tokens", settle_device_tokens(core, unlock));
}

}  // namespace brelvano
