#include "service/credentials.hpp"

#include <mutex>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/store.hpp"
#include "service/limited_keyring.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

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

// Under Core::token_at_rest. The keyring is read first: the token it holds is one this
// computer uses no more once the new one replaces it. A keyring the user keeps locked
// is not asked twice: the token waits in the file. A token already in the file goes
// into the keyring only when it takes it without asking for a password, so that a
// start or a later try never brings up an unlock window of its own.
std::expected<TokenKept, std::string> put_in_keyring(Core& core, std::string_view token, bool file_holds_it) {
  LimitedKeyring& keyring = *core.credentials;
  const Unlock unlock = file_holds_it ? Unlock::leave_locked : Unlock::ask;
  TokenKept kept{std::string(token), std::nullopt};
  auto keep_in_file = [&](std::string_view why) -> std::expected<TokenKept, std::string> {
    if (file_holds_it) return kept;
    log::to("credentials").warn("Secret Service unavailable ({}), token kept in the app data folder", why);
    auto written = write_token_file(core.data_dir, token);
    if (!written) return std::unexpected(std::move(written.error()));
    return kept;
  };

  auto older = keyring.read(IDENTIFIER, TOKEN_USER, unlock);
  if (!older && older.error() == CREDENTIALS_LOCKED) return keep_in_file(older.error());
  if (older && *older && !(*older)->empty() && **older != token) kept.replaced = **older;

  auto written = keyring.write(IDENTIFIER, TOKEN_USER, token, unlock);
  if (!written) {
    auto in_file = keep_in_file(written.error());
    // What the keyring holds is older than the file.
    if (in_file) (void)keyring.remove(IDENTIFIER, TOKEN_USER, Unlock::leave_locked);
    return in_file;
  }
  std::error_code ec;
  std::filesystem::remove(core.data_dir / TOKEN_FILE, ec);
  if (file_holds_it && !ec) log::to("credentials").info("token moved from the app data folder into the keyring");
  if (ec && !file_holds_it) {
    // A file left there would be taken before the entry: it gets the new token too.
    auto in_file = write_token_file(core.data_dir, token);
    if (!in_file) return std::unexpected(std::move(in_file.error()));
  }
  return kept;
}

}  // namespace

TokenKept load_device_token(Core& core) {
  std::lock_guard lock(core.token_at_rest);
  TokenKept kept;
  // The file is written only while the keyring cannot take the token, and a write of
  // the entry removes it: a file is newer than any entry.
  if (auto token = read_token_file(core.data_dir)) {
    kept = put_in_keyring(core, *token, true).value_or(TokenKept{token, std::nullopt});
  } else if (auto secret = core.credentials->read(IDENTIFIER, TOKEN_USER, Unlock::ask);
             secret && *secret && !(*secret)->empty()) {
    kept.token = **secret;
  }
  if (kept.token) set_device_token(core, kept.token);
  return kept;
}

std::expected<TokenKept, std::string> store_device_token(Core& core, std::string_view token) {
  std::lock_guard lock(core.token_at_rest);
  return put_in_keyring(core, token, false);
}


void delete_device_token(Core& core) {
  std::lock_guard lock(core.token_at_rest);
  (void)core.credentials->remove(IDENTIFIER, TOKEN_USER, Unlock::ask);
  std::error_code ec;
  std::filesystem::remove(core.data_dir / TOKEN_FILE, ec);
}

TokenKept retry_keyring(Core& core) {
  std::lock_guard lock(core.token_at_rest);
  core.credentials->retry_owed();
  auto token = read_token_file(core.data_dir);
  if (!token) return {};
  return put_in_keyring(core, *token, true).value_or(TokenKept{token, std::nullopt});
}

}  // namespace brelvano
