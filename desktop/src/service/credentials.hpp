// The device token at rest: in the keyring (the system's secret store) whenever it
// takes it, and in the file "device-token" in the data folder only meanwhile (no
// keyring, one that does not answer in time, one the user keeps locked). Each function
// holds Core::token_at_rest for its whole change.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brelvano {

struct Core;

inline constexpr std::string_view TOKEN_USER = "device-token";
inline constexpr std::string_view TOKEN_FILE = "device-token";
inline constexpr std::chrono::seconds CREDENTIAL_TIME_LIMIT{10};

// A token put at rest, and the older one the keyring held before, if any: a token no
// computer uses any more, to be revoked at the service.
struct TokenKept {
  std::optional<std::string> token;
  std::optional<std::string> replaced;
};

// At start, for a paired computer, also sets Core::token: the file's token (trimmed),
// which then goes into the keyring when it takes it without asking; without a file,
// the keyring's entry unless it is empty or cannot be read (a read given up on or
// refused while the keyring is locked is owed, and its token comes through the
// keyring's follow-up).
TokenKept load_device_token(Core& core);

// Keeps a new pairing's token in the keyring and removes an older file (or, when it
// cannot be removed, writes the token into it as well); in the file (0600) when the
// keyring cannot take it, and then the keyring's entry is removed. The error is the
// file system's text.
std::expected<TokenKept, std::string> store_device_token(Core& core, std::string_view token);

// Removes the entry and the file. A removal the keyring does not make now stays owed.
void delete_device_token(Core& core);

// Tries again, without asking for the keyring's password, what the keyring still owes,
// and moves a token that waits in the file into the keyring when it takes it so.
TokenKept retry_keyring(Core& core);

}  // namespace brelvano
