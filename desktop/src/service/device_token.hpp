// The device token's life, in one place. Every token the service issued to this
// computer is either the token in use, or revoked at the service once; nothing else.
//
// The token in use (DeviceTokens::in_use) rests in the keyring (the system's secret
// store) whenever the keyring takes it, and in the file "device-token" (0600) in the
// data folder meanwhile. A token is in one of these states:
//
//   claimed  a pairing's new token: in the file before anything waits on the keyring,
//            in use once the pairing is recorded.
//   in use   sent with every request; at rest in the file, the keyring or both while it
//            moves from the file into the keyring.
//   awaited  a paired start found no token because the keyring was locked or late:
//            what the keyring gives once it answers is taken, unless a pairing was made
//            or ended meanwhile.
//   owed     no longer in use (its pairing ended, or a newer one replaced it) and not
//            yet taken back: POST /unpair, once, again until the service takes it.
//   revoked  the service took it back (POST /unpair answered, or refused as unknown,
//            or the service refused the token itself); removed from where it rests.
//
// At rest, the file holds the token in use (so a file is newer than the keyring's
// entry) or, while no pairing uses it, an owed one; the keyring's entry holds the token
// in use or an owed one. A token goes from where it rests only once it is in use
// elsewhere or revoked: what is owed is what rests, so a kill, a restart or a keyring
// the user keeps locked lose no token. Each change of what rests runs under
// Core::token_lock; DeviceTokens changes under its own lock, so a pairing made or ended
// and a late token taken are decided one after the other.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

inline constexpr std::string_view TOKEN_USER = "device-token";
inline constexpr std::string_view TOKEN_FILE = "device-token";
inline constexpr std::chrono::seconds CREDENTIAL_TIME_LIMIT{10};

// At start, with the Core whole. A paired computer's token in use: the file's, else the
// keyring's (its unlock window may ask), awaited when the keyring is locked or late.
// What else rests is tidied; an unpaired start may ask for the keyring's password,
// since what the keyring holds is owed.
void load_device_token(const std::shared_ptr<Core>& core, bool paired);

// Before a pairing, whose token takes the file: an owed token the file holds is
// revoked first. False when the service did not take it back.
Task<bool> free_token_file(std::shared_ptr<Core> core);

// A pairing's new token at rest: in the file, then in the keyring (which may ask for
// its password), replacing an older entry once that is revoked. The error is the file
// system's text when the token rests nowhere; it is then revoked.
Task<std::expected<void, std::string>> keep_new_token(std::shared_ptr<Core> core, std::string token);

// The kept token in use, once the pairing is recorded.
void use_new_token(Core& core, const std::string& token);

// The pairing in use ends: its token (only when it is `only_if`, if given) is owed, or
// revoked when the service refused it. False when no such token was in use. A token a
// locked keyring still holds for this computer is no longer awaited either way.
bool release_device_token(Core& core, const std::optional<std::string>& only_if, bool refused);

// What rests brought in line with what is in use: owed tokens revoked and then removed,
// an awaited one taken, the token in use moved from the file into the keyring.
// `unlock`: whether the keyring may ask for its password (only the look at its entry
// does; a window cancelled there is not shown again).
Task<> settle_device_tokens(std::shared_ptr<Core> core, Unlock unlock);
void settle_device_tokens_soon(const std::shared_ptr<Core>& core, Unlock unlock);

// The same on the caller's thread as far as it needs no answer of the service (the
// keyring's calls have their time limit); a settling in a task of its own only when a
// token is owed to the service, or another change of what rests is under way.
void tidy_device_tokens(const std::shared_ptr<Core>& core, Unlock unlock);

}  // namespace brelvano
