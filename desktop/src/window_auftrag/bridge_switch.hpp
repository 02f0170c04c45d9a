// Keeps the user's Java accessibility settings, the order-window reader and the
// bridge settings in line with the windowAuftrag setting: switched on (booking
// program installed, computer paired) the settings file names the bridge and the
// reader runs; switched off the reader stops and our lines are taken back.
#pragma once

#include <memory>
#include <string_view>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

inline constexpr std::string_view RESTART_REQUEST =
    "Bitte starten Sie Ihr Buchungsprogramm einmal neu. Danach steht dort der Knopf „An Brelvano“ bereit.";

// Whether the order window is to be read now: the booking program is installed, the
// reading is switched on and allowed by the agency, and the computer is paired and
// not paused.
bool wants_window_auftrag(Core& core);

// Runs after every detection scan, on the setting and after a status poll; runs are
// serialised. Never fails: failures are logged and leave the settings as they were.
Task<> sync_access_bridge(std::shared_ptr<Core> core);

// The task started whenever the windowAuftrag setting is set.
Task<> bridge_setting_job(std::shared_ptr<Core> core);

}  // namespace brelvano
