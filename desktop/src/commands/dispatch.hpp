// The door through which the pages call into the core: a call by name with JSON
// arguments, answered once with JSON text or rejected with a JSON value (the core's
// German sentence). The shell hands every call of an allowed page to `invoke_handler`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "support/json_record.hpp"

namespace brelvano {

class AppHandle;
struct Core;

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

// The JSON type an argument must have. A number is not a boolean and null is no
// value: an optional argument may be missing or null, a required one neither.
enum class ArgType : std::uint8_t { string, boolean, number, strings };

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::string;
  bool optional = false;
};

// What a body gives back: the result as compact JSON text, or the one German
// sentence the call is rejected with.
using Outcome = std::expected<std::string, std::string>;

struct Command {
  std::vector<ArgSpec> args;  // checked in this order before the body runs
  bool needs_core = true;
  // In place, on the UI thread before the dispatcher returns; none when the call gets
  // no answer (the process ends). `core` is empty when the command does not need it.
  std::function<std::optional<Outcome>(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<Core>& core,
                                       const nlohmann::json& args)>
      in_place;
  // Otherwise a task of its own on the shared runtime, detached.
  std::function<Task<Outcome>(std::shared_ptr<Core> core, nlohmann::json args)> task;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// Every command of the program, by its exact name.
const CommandTable& command_table();

// Runs the call when the table knows its name (exact, case-sensitive) and returns
// true; returns false without running anything otherwise.
bool invoke_handler(const CommandTable& table, const std::shared_ptr<AppHandle>& app, CommandCall call, Reply reply);

// The argument error of the first argument that fails its rule, as the shell words
// it; none when all pass.
std::optional<std::string> argument_error(std::string_view command, const std::vector<ArgSpec>& specs,
                                          const nlohmann::json& args);

// Readers of arguments that passed their rule; an optional one missing or null is none.
std::string string_arg(const nlohmann::json& args, std::string_view key);
std::optional<std::string> optional_string_arg(const nlohmann::json& args, std::string_view key);
bool bool_arg(const nlohmann::json& args, std::string_view key);
double number_arg(const nlohmann::json& args, std::string_view key);
std::vector<std::string> strings_arg(const nlohmann::json& args, std::string_view key);

// A result value as compact JSON, keys in the order its record declares them.
template <class T>
Outcome json_result(const T& value) {
  return rec::to_compact(value);
}

inline Outcome null_result() { return std::string("null"); }

inline std::unexpected<std::string> refusal(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

}  // namespace brelvano
