// The door through which the pages call into the core: a call by name with JSON
// arguments, answered once with JSON text or rejected with a JSON value (the core's
// German sentence). The shell hands every call of an allowed page to `invoke_handler`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brelvano {

class AppHandle;

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window;  // label of the calling window
};

// The one-shot answer of a call. Either function may be called from any thread.
struct Reply {
  std::function<void(std::string json_text)> resolve;
  std::function<void(nlohmann::json value)> reject;
};

struct Command {
  // In place: on the UI thread before the dispatcher returns; otherwise a task of
  // its own on the shared runtime.
  bool in_place = false;
  std::function<void(const std::shared_ptr<AppHandle>& app, const CommandCall& call, const Reply& reply)> run;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// Every command of the program, by its exact name.
const CommandTable& command_table();

// Runs the call when the table knows its name (exact, case-sensitive) and returns
// true; returns false without running anything otherwise.
bool invoke_handler(const CommandTable& table, const std::shared_ptr<AppHandle>& app, CommandCall call, Reply reply);

}  // namespace brelvano
