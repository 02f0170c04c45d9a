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

// Runs after every detection scan, on the setting and after a status poll; runs are
// serialised. Never fails: failures are logged and leave the settings as they were.
Task<> sync_access_bridge(std::shared_ptr<Core> core);

// The task started whenever the windowAuftrag setting is set.
Task<> bridge_setting_job(std::shared_ptr<Core> core);

}  // namespace brelvano
