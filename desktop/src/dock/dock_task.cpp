#include "dock/dock_task.hpp"

#include <utility>

#include "app/core.hpp"
#include "app/detection.hpp"
#include "dock/dock_view.hpp"
#include "dock/hooks.hpp"
#include "platform/file_info.hpp"
#include "support/log.hpp"
#include "window_auftrag/bridge_calls.hpp"
#include "window_auftrag/reader_requests.hpp"
#include "window_auftrag/tree.hpp"

namespace brelvano {
namespace {

// The task's connection to the desktop, shared by its rounds on whichever worker runs
// them, and whether this run still owes the process its hook thread.
struct DockDesktop {
  std::shared_ptr<ForeignWindows> windows;
  bool owes_hooks = false;
  bool failure_logged = false;
};

// Opens the connection and starts the hooks as far as they can be had now; what
// cannot is tried again in the next round, and only its first failure is logged.
void connect_desktop(const std::shared_ptr<Core>& core, DockDesktop& desktop) {
  if (!desktop.windows && core->foreign_windows) desktop.windows = core->foreign_windows();
  if (!desktop.owes_hooks) return;
  auto hooks = desktop.windows ? desktop.windows->start_hooks(dock_hook_callbacks(core))
                               : std::unexpected(std::string("no connection to the X server"));
  if (!hooks) {
    if (!std::exchange(desktop.failure_logged, true))
      log::to("dock::win").warn("dock: no hook thread ({})", hooks.error());
    return;
  }
  desktop.owes_hooks = false;
  if (auto missing = (*hooks)->no_button_presses()) log::to("dock::win").warn("dock: no mouse hook ({})", *missing);
  ForeignWindow watched = core->dock_geometry->with([](DockGeometry& g) { return g.myjack_window; });
  if (watched != 0) (*hooks)->watch(watched);
  core->dock_hooks.with([&](std::unique_ptr<WindowHooks>& slot) { slot = std::move(*hooks); });
}

// Whether a round that found the computer paired may read.
bool may_read(Core& core) {
  if (!find_myjack(core)) return false;
  return core.state.with([](StoreState& state) { return state.settings.window_auftrag; });
}

// A usable reading: kept, the dock placed, and its view published when it changed.
void keep_reading(Core& core, DocumentsReading reading) {
  bool changed = core.dock->with([&](DockState& dock) {
    if (dock.reading && (dock.reading->auftrag != reading.auftrag || dock.reading->frame != reading.frame))
      reset_dock_choice(dock);
    if (!dock.first_read || dock.first_read->auftrag != reading.auftrag || dock.first_read->frame != reading.frame)
      dock.first_read = FirstRead{reading.auftrag, reading.frame, file_stamp_now_ns(), {}};
    dock.first_read->shared.merge(shared_descriptions(reading));
    bool differs = !dock.reading || !same_documents(*dock.reading, reading);
    if (differs) dock.fitted_height.reset();
    dock.reading = std::move(reading);
    return differs;
  });
  // A file of the trip whose content the dock took for a row is tied to it now, so
  // that the proof outlives a restart.
  auto taken = [&core] { return core.dock->with([](DockState& dock) { return dock.taken; }); };
  if (tie_trip_files(core, taken)) return;  // stored, and with that placed and published
  place_dock(core);
  if (changed) publish_dock(core);
}

// Nothing to show: the dock hides and forgets the order, but keeps a shown result or
// stop message with its open list for when the order can be read again.
void forget_reading(Core& core) {
  bool had_reading = core.dock->with([](DockState& dock) {
    if (!dock.result && dock.phase != DockPhase::failed) dock.open = false;
    return std::exchange(dock.reading, std::nullopt).has_value();
  });
  hide_dock(core);
  if (had_reading) publish_dock(core);
}

// Not paired: the dock hides and shows nothing of the old pairing when it comes back.
void drop_what_is_shown(Core& core) {
  bool held = core.dock->with([](DockState& dock) {
    bool shown = dock.reading || dock.open || dock.result || dock.message;
    reset_dock_choice(dock);
    dock.reading.reset();
    return shown;
  });
  hide_dock(core);
  if (held) publish_dock(core);
}

}  // namespace

void dock_pairing_forgotten(Core& core) {
  core.dock->with([](DockState& dock) { dock.taken.clear(); });
  drop_what_is_shown(core);
}

Task<> run_dock(std::shared_ptr<Core> core) {
  // Only the first run in a process starts the hook thread.
  DockDesktop desktop{.owes_hooks = !core->dock_hooks_started.exchange(true)};
  connect_desktop(core, desktop);
  for (;;) {
    bool woken = co_await core->dock_wake.wait_for(core->clock->real(DOCK_ROUND_INTERVAL));
    if (woken) co_await sleep(*core->clock, DOCK_WAKE_DELAY);
    connect_desktop(core, desktop);
    co_await dock_round(core, desktop.windows.get());
  }
}

Task<> dock_round(std::shared_ptr<Core> core, ForeignWindows* windows) {
  DockPhase phase = core->dock->with([](DockState& dock) { return dock.phase; });
  if (phase == DockPhase::collecting || phase == DockPhase::sending) co_return;  // the hand-over owns the dock
  if (!is_paired(*core)) {
    drop_what_is_shown(*core);
    co_return;
  }

  bool in_front = myjack_in_front(*core, windows);
  std::optional<DocumentsAnswer> answer;
  if (in_front && may_read(*core)) answer = co_await ask_documents(core->window_reader, false);
  if (answer && *answer && (*answer)->slot) {
    keep_reading(*core, std::move(**answer));
    co_return;
  }
  bool open = core->dock->with([](DockState& dock) { return dock.open; });
  if (open && in_front) co_return;
  if (answer && !*answer &&
      (answer->error() == DocumentsFailure::changed || answer->error() == DocumentsFailure::no_answer))
    co_return;
  forget_reading(*core);
}

bool myjack_in_front(Core& core, ForeignWindows* windows) {
  if (!windows) return false;
  ForeignWindow front = windows->foreground();
  if (front == 0) return false;
  DockGeometry geometry = core.dock_geometry->copy();
  if (geometry.display != DockDisplay::hidden && front == geometry.dock_window) return true;
  return is_myjack_window_text(windows->class_name(front), windows->title(front));
}

void reset_dock_choice(DockState& dock) {
  dock.open = false;
  dock.fitted_height.reset();
  dock.result.reset();
  if (dock.phase == DockPhase::failed) {
    dock.phase = DockPhase::idle;
    dock.message.reset();
  }
}

}  // namespace brelvano
