/*
 * Routes calls from the pages to command bodies. command_table gathers every group's entries once.
 * invoke_handler looks a call up, fetches the shared Core when the command needs it, checks the
 * arguments with argument_error, and then answers in place or spawns run_task on the runtime. Each
 * reply is resolved with the outcome's value or rejected with its error text as JSON. The argument
 * readers at the end assume argument_error has already accepted their keys.
 */
#include "commands/dispatch.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/core.hpp"
#include "commands/booking_commands.hpp"
#include "commands/dock_commands.hpp"
#include "commands/folder_commands.hpp"
#include "commands/pairing_commands.hpp"
#include "commands/settings.hpp"
#include "commands/trip_commands.hpp"
#include "commands/window_commands.hpp"
#include "shell/app_handle.hpp"
#include "support/log.hpp"

namespace brelvano {

namespace {

void answer(const Reply& reply, const Outcome& outcome) {
  if (outcome)
    reply.resolve(*outcome);
  else
    reply.reject(nlohmann::json(outcome.error()));
}

// The task owns the whole call: the body's copy, its arguments and the answer.
Task<> run_task(Command command, std::shared_ptr<Core> core, nlohmann::json args, Reply reply) {
  std::optional<Outcome> outcome;
  try {
    // The Core, arguments and reply live in the coroutine, so they last until the body finishes.
    outcome = co_await command.task(std::move(core), std::move(args));
  } catch (const std::exception& error) {
    // Every call is answered once, also when a body failed unexpectedly.
    log::to("commands").error("command failed: {}", error.what());
    outcome = std::unexpected(std::string(error.what()));
  }
  // outcome is set on both paths, so the dereference always has a value.
  answer(reply, *outcome);
}

// How the JSON reader describes a value it did not expect.
std::string found_text(const nlohmann::json& value) {
  // Follows the wording of the JSON reader's own errors: a 3 passed where a string is wanted gives
  // "invalid type: integer `3`, expected a string".
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
      // Invalid UTF-8 is replaced while dumping, so the message stays valid text.
      return fmt::format("string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string_view expected_text(ArgType type) {
  switch (type) {
    case ArgType::string:
      return "a string";
    case ArgType::boolean:
      return "a boolean";
    case ArgType::number:
      return "f64";
    case ArgType::strings:
      return "a sequence";
  }
  return "a value";
}

bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::string:
      return value.is_string();
    case ArgType::boolean:
      return value.is_boolean();
    case ArgType::number:
      return value.is_number();
    case ArgType::strings:
      return value.is_array();
  }
  return false;
}

const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

}  // namespace

const CommandTable& command_table() {
  // Built on first use; later calls return the same table.
  static const CommandTable table = [] {
    CommandTable t;
    add_window_commands(t);
    add_settings_commands(t);
    add_pairing_commands(t);
    add_folder_commands(t);
    add_trip_commands(t);
    add_booking_commands(t);
    add_dock_commands(t);
    return t;
  }();
  return table;
}

bool invoke_handler(const CommandTable& table, const std::shared_ptr<AppHandle>& app, CommandCall call, Reply reply) {
  auto found = table.find(call.name);
  // False tells the caller no command has this name; true means the call was answered or handed
  // on.
  if (found == table.end()) return false;
  const Command& command = found->second;
  std::shared_ptr<Core> core;
  if (command.needs_core) {
    core = app->core();
    if (!core) {
      // Without a managed Core the call is rejected and never reaches its body.
      reply.reject(nlohmann::json(fmt::format("invalid args `core` for command `{}`: state not managed", call.name)));
      return true;
    }
  }
  if (auto error = argument_error(call.name, command.args, call.args)) {
    reply.reject(nlohmann::json(*error));
    return true;
  }
  if (command.in_place) {
    // An in-place body that returns none leaves the call unanswered here.
    if (auto outcome = command.in_place(app, core, call.args)) answer(reply, *outcome);
    return true;
  }
  // Every other command runs as a spawned task named after the command.
  app->runtime()->spawn(call.name, run_task(command, std::move(core), std::move(call.args), std::move(reply)));
  return true;
}

std::optional<std::string> argument_error(std::string_view command, const std::vector<ArgSpec>& specs,
                                          const nlohmann::json& args) {
  for (const ArgSpec& spec : specs) {
    auto fail = [&](const std::string& reason) {
      return fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, reason);
    };
    const nlohmann::json* value = find_arg(args, spec.key);
    if (!value) {
      if (spec.optional) continue;
      // A missing key reads "invalid args `id` for command `booking_remove`: command
      // booking_remove missing required key id".
      return fail(fmt::format("command {} missing required key {}", command, spec.key));
    }
    // An optional key given as null is accepted like a missing one.
    if (value->is_null() && spec.optional) continue;
    if (!has_type(*value, spec.type))
      return fail(fmt::format("invalid type: {}, expected {}", found_text(*value), expected_text(spec.type)));
    // For string lists every element must also be a string; the first wrong one is reported.
    if (spec.type == ArgType::strings) {
      for (const auto& element : *value)
        if (!element.is_string())
          return fail(fmt::format("invalid type: {}, expected a string", found_text(element)));
    }
  }
  return std::nullopt;
}

std::string string_arg(const nlohmann::json& args, std::string_view key) {
  // Dereferences without a check, so it is only for keys that argument_error has required and
  // typed.
  return find_arg(args, key)->get<std::string>();
}

std::optional<std::string> optional_string_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_arg(args, key);
  if (!value || value->is_null()) return std::nullopt;
  return value->get<std::string>();
}

bool bool_arg(const nlohmann::json& args, std::string_view key) { return find_arg(args, key)->get<bool>(); }

double number_arg(const nlohmann::json& args, std::string_view key) { return find_arg(args, key)->get<double>(); }

std::vector<std::string> strings_arg(const nlohmann::json& args, std::string_view key) {
  return find_arg(args, key)->get<std::vector<std::string>>();
}

}  // namespace brelvano
