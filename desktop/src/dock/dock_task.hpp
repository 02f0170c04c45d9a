// The dock task: keeps the docked side window in step with the booking program. About
// every 1.5 s, and soon after a wake-up, it looks at the window in front, has the
// reader read the documents of the order shown, keeps that reading, places the dock
// and publishes its view; with nothing to show it hides the dock. Its first start
// starts the hook thread.
#pragma once

#include <chrono>
#include <memory>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;
struct DockState;
class ForeignWindows;

inline constexpr std::chrono::milliseconds DOCK_ROUND_INTERVAL{1500};
// After a wake-up the task reads a little later: the booking program draws its new
// order first.
inline constexpr std::chrono::milliseconds DOCK_WAKE_DELAY{350};

// Started once at setup; runs until the process ends, woken by Core::dock_wake.
Task<> run_dock(std::shared_ptr<Core> core);

// One round on the given connection to the desktop (none: nothing is in front).
Task<> dock_round(std::shared_ptr<Core> core, ForeignWindows* windows);

// Whether the booking program's order window (or the dock itself) is in front.
bool myjack_in_front(Core& core, ForeignWindows* windows);

// Forgets what the user chose for the order shown; a running hand-over's phase stays.
void reset_dock_choice(DockState& dock);

}  // namespace brelvano
