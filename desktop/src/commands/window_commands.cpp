#include "commands/window_commands.hpp"

#include "app/core.hpp"
#include "app/main_window.hpp"

namespace brelvano {

void add_window_commands(CommandTable& table) {
  // The page is ready to be seen: counts as the first frame of the newest window.
  table["show_window"] = {true, [](const std::shared_ptr<AppHandle>& app, const CommandCall&, const Reply& reply) {
                            painted_generation.exchange(main_window_generation.load());
                            run_on_main_thread(app, [](AppHandle& a) { show_main_window(a); });
                            reply.resolve("null");
                          }};
  table["window_used"] = {true, [](const std::shared_ptr<AppHandle>& app, const CommandCall&, const Reply& reply) {
                            if (auto core = app->core()) core->last_window_use.store(core->clock->now_ms());
                            reply.resolve("null");
                          }};
  // Ends the process; the call gets no answer.
  table["quit_app"] = {true, [](const std::shared_ptr<AppHandle>& app, const CommandCall&, const Reply&) {
                         app->exit(0);
                       }};
}

}  // namespace brelvano
