// Pairing this computer with an agency by the eight-character code its portal shows.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "service/api.hpp"

namespace brelvano {

struct Core;

inline constexpr std::string_view PAIRING_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

inline constexpr std::string_view CODE_SENTENCE =
    "Der Code hat acht Zeichen, zum Beispiel R2WT-9FJA. Bitte prüfen Sie die Eingabe.";
inline constexpr std::string_view PAIR_BUSY_SENTENCE =
    "Brelvano Online ist gerade nicht erreichbar. Bitte versuchen Sie es in einer Minute noch einmal.";
inline constexpr std::string_view NOT_STORED_SENTENCE =
    "Die Verbindung konnte auf diesem Computer nicht gespeichert werden.";

// The code as sent ("R2WT-9FJA"): ASCII letters and digits kept, upper-cased, exactly
// eight of the alphabet; none otherwise.
std::optional<std::string> pairing_wire_code(std::string_view typed);

// The body of POST /pair, compact with its keys in byte order.
std::string pair_request_body(std::string_view wire_code, const DeviceInfo& device);

// The whole pairing flow, from the code as typed to the first status poll, the
// watcher restart and the detection. The error is the German sentence for the user.
// Pairings run one at a time.
Task<std::expected<void, std::string>> pair_device(std::shared_ptr<Core> core, std::string typed);

// POST /unpair with a token: the service stops taking it.
Task<ApiResult<rec::Json>> tell_service_unpaired(std::shared_ptr<Core> core, std::string token);

// Revokes at the service, in a task of its own, a token of this computer that no
// computer holds any more (one the keyring held before a newer pairing replaced it).
void revoke_device_token(const std::shared_ptr<Core>& core, std::string token);

// The keyring's follow-ups, each in a task of its own. A token the keyring gave after
// the program had stopped waiting (its unlock window answered late, or unlocked later)
// pairs the computer as if it had come in time, when it is still paired with the
// agency in its settings and holds no token; otherwise no computer holds it and it is
// revoked. A keyring that answers again takes the token that waits in the file.
void take_keyring_token(const std::shared_ptr<Core>& core, std::string token);
void keyring_answers_again(const std::shared_ptr<Core>& core);

// What a locked keyring still owes is tried again without asking for its password, a
// token that waits in the file goes into a keyring that takes it so, and an older token
// it replaces there is revoked.
Task<> settle_keyring(std::shared_ptr<Core> core);

}  // namespace brelvano
