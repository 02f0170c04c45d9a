/*
 * Builds the page-facing half of the shell's page interface and checks what comes back through it.
 * `page_url` and `asset_key` map between page names and app-origin URLs. `accepts_commands` joins
 * the window list with `asset_key` to decide whether a sender may invoke commands.
 * `page_interface_script` produces the script whose posted JSON `parse_page_message` turns into a
 * `PageRequest` or an English refusal. `answer_json`, `refusal_json` and `unknown_command_json`
 * build the `{"ok":...}` texts that the script's `read` parses back into a resolved value or a
 * thrown error.
 */
#include "shell/page_interface.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/context.hpp"
#include "support/text.hpp"

namespace brelvano {

std::string page_url(std::string_view page) { return fmt::format("{}/{}", APP_ORIGIN, page); }

std::optional<std::string> asset_key(std::string_view url) {
  if (!url.starts_with(APP_ORIGIN)) return std::nullopt;
  std::string_view path = url.substr(APP_ORIGIN.size());
  if (!path.starts_with('/')) return std::nullopt;
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") return std::string("/index.html");
  return std::string(path);
}

// Literal braces are doubled for fmt, {0} is the handler name and {1} the version. `listen`
// resolves to a function that removes only its own id. `deliver` loops over a copy of the
// listeners, so a callback may unlisten mid-delivery. `defineProperty` given only a value leaves
// both globals non-writable and non-configurable.
std::string page_interface_script() {
  // The handler is taken once, before any page script runs; the interface object is
  // frozen and cannot be replaced.
  return fmt::format(R"js((() => {{
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{0};
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // The shell sends every answer, a refusal or not, as the text of the message's refusal.
  const read = (refusal) => {{
    const text = typeof refusal === "string" ? refusal : refusal && refusal.message;
    try {{ return JSON.parse(text); }} catch {{ return null; }}
  }};
  const send = (message) => post(JSON.stringify(message)).then(() => {{ throw "no answer"; }}, (refusal) => {{
    const answer = read(refusal);
    if (answer && answer.ok === true) return answer.value;
    throw answer && answer.ok === false ? answer.error : "unreadable answer";
  }});
  const listeners = new Map();
  let nextId = 1;
  const listen = (event, callback) => {{
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, callback);
    return Promise.resolve(() => {{ const set = listeners.get(name); if (set) set.delete(id); }});
  }};
  const deliver = (name, payloadText) => {{
    const set = listeners.get(name);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const callback of [...set.values()]) {{
      try {{ callback(Object.freeze({{ event: name, payload }})); }} catch (error) {{ console.error(error); }}
    }}
  }};
  const currentWindow = Object.freeze({{ close: () => send({{ op: "close" }}) }});
  const api = Object.freeze({{
    core: Object.freeze({{ invoke: (command, args) => send({{ op: "invoke", command: String(command), args: args === undefined ? {{}} : args }}) }}),
    event: Object.freeze({{ listen }}),
    window: Object.freeze({{ getCurrentWindow: () => currentWindow }}),
    app: Object.freeze({{ getVersion: () => Promise.resolve("{1}") }}),
  }});
  Object.defineProperty(window, "__BRELVANO__", {{ value: api }});
  Object.defineProperty(window, "__BRELVANO_DELIVER__", {{ value: deliver }});
}})();
)js",
                     MESSAGE_HANDLER, APP_VERSION);
}

std::variant<PageRequest, std::string> parse_page_message(std::string_view text) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so is
  // refused as malformed.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::string("malformed message");
  auto op = message.find("op");
  if (op == message.end() || !op->is_string()) return std::string("message without an operation");
  // These operations carry no fields, so any other keys in the message are ignored.
  if (*op == "close") return PageRequest{CloseRequest{}};
  if (*op == "version") return PageRequest{VersionRequest{}};
  if (*op != "invoke") return std::string("operation not allowed");
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return std::string("command without a name");
  auto args = message.find("args");
  // A missing or null "args" becomes {}, while any other non-object, such as [1], is refused
  // below.
  nlohmann::json arguments = args == message.end() || args->is_null() ? nlohmann::json::object() : *args;
  if (!arguments.is_object()) return std::string("command arguments must be an object");
  return PageRequest{InvokeRequest{command->get<std::string>(), std::move(arguments)}};
}

bool is_page_window(std::string_view window) {
  return std::find(PAGE_WINDOWS.begin(), PAGE_WINDOWS.end(), window) != PAGE_WINDOWS.end();
}

// A listed window showing a non-app URL is still refused, and so is an app URL in an unlisted
// window.
bool accepts_commands(std::string_view window, std::string_view url) {
  return is_page_window(window) && asset_key(url).has_value();
}

// The value is spliced in unchanged, so the caller must pass complete JSON text, e.g. "3" gives
// {"ok":true,"value":3}.
std::string answer_json(std::string_view value_json) { return fmt::format(R"({{"ok":true,"value":{}}})", value_json); }

std::string refusal_json(const nlohmann::json& error) {
  // Compact output, and invalid UTF-8 inside the error is replaced rather than thrown as an
  // exception.
  return nlohmann::json{{"ok", false}, {"error", error}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The command name comes from the page, so it passes through `lossy_utf8` before being put in the
// refusal.
std::string unknown_command_json(std::string_view command) {
  return refusal_json(fmt::format("unknown command {}", lossy_utf8(command)));
}

}  // namespace brelvano
