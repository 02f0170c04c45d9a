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

// What follows a pairing, or a token the keyring gave late: the first status round,
// the watcher and the detection, and the new state for the windows.
Task<> resume_paired(std::shared_ptr<Core> core);

}  // namespace brelvano
