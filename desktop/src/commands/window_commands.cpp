#include "commands/window_commands.hpp"

#include "app/core.hpp"
#include "app/main_window.hpp"

namespace brelvano {

void add_window_commands(CommandTable& table) {
  // The page is ready to be seen: counts as the first frame of the newest window.
  table["show_window"] = {
      .needs_core = false,
      .in_place = [](const std::shared_ptr<AppHandle>& app, const std::shared_ptr<Core>&,
                     const nlohmann::json&) -> std::optional<Outcome> {
        painted_generation.exchange(main_window_generation.load());
        run_on_main_thread(app, [](AppHandle& a) { show_main_window(a); });
        return null_result();
      }};
  table["window_used"] = {
      .in_place = [](const std::shared_ptr<AppHandle>&, const std::shared_ptr<Core>& core,
                     const nlohmann::json&) -> std::optional<Outcome> {
        core->last_window_use.store(core->clock->now_ms());
        return null_result();
      }};
  // Ends the process; the call gets no answer.
  table["quit_app"] = {
      .needs_core = false,
      .in_place = [](const std::shared_ptr<AppHandle>& app, const std::shared_ptr<Core>&,
                     const nlohmann::json&) -> std::optional<Outcome> {
        app->exit(0);
        return std::nullopt;
      }};
}

}  // namespace brelvano
