/*
 * Registers the dock page's commands. Every one of them runs in place and answers before the
 * dispatcher returns. Two helpers wrap bodies into table entries: one for bodies without
 * arguments, one for the hand-over starters that take a "documents" list. The state checks
 * fit_dock_list and open_dock_list run under the dock lock through `with`. Only when they report a
 * change are place_dock and publish_dock called, and by then the lock is released.
 */
#include "commands/dock_commands.hpp"

#include <algorithm>
#include <cmath>

#include "app/core.hpp"
#include "dock/dock_state.hpp"
#include "dock/dock_view.hpp"
#include "dock/hand_over.hpp"
#include "dock/hooks.hpp"
#include "support/log.hpp"

namespace brelvano {
namespace {

// The dock page's commands without arguments run in place; they wait for nothing but
// short locks.
Command in_place(std::function<Outcome(Core&)> body) {
  return {.in_place = [body = std::move(body)](const std::shared_ptr<AppHandle>&, const std::shared_ptr<Core>& core,
                                               const nlohmann::json&) -> std::optional<Outcome> { return body(*core); }};
}

// The hand-over commands answer at once; the job they start reports through "dock".
Command hand_over_command(std::expected<void, std::string> (*start)(Core&, const std::vector<std::string>&)) {
  // The documents list is required and checked as an array of strings before the body runs. A
  // failed start is refused with its own German sentence; a start that worked answers null at
  // once.
  return {.args = {{"documents", ArgType::strings}},
          .in_place = [start](const std::shared_ptr<AppHandle>&, const std::shared_ptr<Core>& core,
                              const nlohmann::json& args) -> std::optional<Outcome> {
            auto started = start(*core, strings_arg(args, "documents"));
            if (!started) return refusal(started.error());
            return null_result();
          }};
}

}  // namespace

bool fit_dock_list(DockState& dock, double height) {
  // NaN, infinities, zero and negative heights are ignored and report no change.
  if (!std::isfinite(height) || height <= 0) return false;
  // The height is capped first and then rounded: 500.4 gives 392, and 210.6 gives 211.
  double h = std::round(std::min(height, DOCK_LIST_MAX_HEIGHT));
  // Nothing is stored while the list is closed or a hand-over result is shown. An equal rounded
  // height is also no change, so if the page measures 210.6 again after 211 is stored, the dock is
  // not placed anew.
  if (!dock.open || dock.result || dock.fitted_height == h) return false;
  dock.fitted_height = h;
  return true;
}

bool open_dock_list(DockState& dock) {
  // Opening is allowed in the idle and failed phases only when there is a reading. A list that is
  // already open opens again and still reports true.
  if (!dock.reading || dock.phase == DockPhase::collecting || dock.phase == DockPhase::sending) return false;
  dock.open = true;
  dock.fitted_height.reset();  // the page measures the list again
  return true;
}

void add_dock_commands(CommandTable& table) {
  table["dock_view"] = in_place([](Core& core) -> Outcome { return serialize_dock_view(build_dock_view(core)); });
  table["dock_open"] = in_place([](Core& core) -> Outcome {
    // Logging, placing and publishing follow only when the list opened, and only after the dock
    // lock is released.
    if (core.dock->with([](DockState& dock) { return open_dock_list(dock); })) {
      log::to("dock").info("dock: list opened");
      place_dock(core);
      publish_dock(core);
    }
    // The answer is null whether the list opened or not.
    return null_result();
  });
  table["dock_close"] = in_place([](Core& core) -> Outcome {
    close_dock_list(core);
    return null_result();
  });
  table["dock_keep"] = hand_over_command(dock_keep);
  table["dock_send"] = hand_over_command(dock_send);
  table["dock_fit"] = {.args = {{"height", ArgType::number}},
                       .in_place = [](const std::shared_ptr<AppHandle>&, const std::shared_ptr<Core>& core,
                                      const nlohmann::json& args) -> std::optional<Outcome> {
                         double height = number_arg(args, "height");
                         bool changed = core->dock->with([&](DockState& dock) { return fit_dock_list(dock, height); });
                         // Placed after the lock is released: placing takes its own locks.
                         if (changed) place_dock(*core);
                         return null_result();
                       }};
}

}  // namespace brelvano
