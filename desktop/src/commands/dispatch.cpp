#include "commands/dispatch.hpp"

#include <asio/post.hpp>

#include "commands/window_commands.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"

namespace brelvano {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    add_window_commands(t);
    return t;
  }();
  return table;
}

bool invoke_handler(const CommandTable& table, const std::shared_ptr<AppHandle>& app, CommandCall call, Reply reply) {
  auto found = table.find(call.name);
  if (found == table.end()) return false;
  const Command& command = found->second;
  if (command.in_place) {
    command.run(app, call, reply);
    return true;
  }
  asio::post(app->runtime()->executor(), [run = command.run, app, call = std::move(call), reply = std::move(reply)] {
    run(app, call, reply);
  });
  return true;
}

}  // namespace brelvano
