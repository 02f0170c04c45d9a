#include "commands/dock_commands.hpp"

#include <algorithm>
#include <cmath>

#include "app/core.hpp"
#include "dock/dock_state.hpp"

namespace brelvano {

bool fit_dock_list(DockState& dock, double height) {
  if (!std::isfinite(height) || height <= 0) return false;
  double h = std::round(std::min(height, DOCK_LIST_MAX_HEIGHT));
  if (!dock.open || dock.result || dock.fitted_height == h) return false;
  dock.fitted_height = h;
  return true;
}

void add_dock_commands(CommandTable& table) {
  table["dock_fit"] = {.args = {{"height", ArgType::number}},
                       .in_place = [](const std::shared_ptr<AppHandle>&, const std::shared_ptr<Core>& core,
                                      const nlohmann::json& args) -> std::optional<Outcome> {
                         double height = number_arg(args, "height");
                         bool changed = core->dock.with([&](DockState& dock) { return fit_dock_list(dock, height); });
                         // Placed after the lock is released: placing takes its own locks.
                         if (changed) place_dock(*core);
                         return null_result();
                       }};
}

}  // namespace brelvano
