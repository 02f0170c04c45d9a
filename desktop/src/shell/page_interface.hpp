// The page interface `window.__BRELVANO__`: the script the shell injects into the
// app's own pages, and the rules for what a page may ask of the shell. Pages send
// JSON text; answers and events go back as values, never as script text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace brelvano {

// Pages are served from this scheme (registered secure) under one origin.
inline constexpr std::string_view APP_SCHEME = "brelvano-app";
inline constexpr std::string_view APP_ORIGIN = "brelvano-app://app";

// The script-message handler the injected script posts to.
inline constexpr std::string_view MESSAGE_HANDLER = "brelvano";

// The URL of a page of the asset table ("index.html" -> brelvano-app://app/index.html).
std::string page_url(std::string_view page);

// The asset key of an app URL ("/index.html"); none for any other URL. Query and
// fragment are dropped.
std::optional<std::string> asset_key(std::string_view url);

// The injected script, run at document start in the app's pages only.
std::string page_interface_script();

// The function the shell calls with (name, payloadText) to deliver an event.
inline constexpr std::string_view DELIVER_EVENT =
    "const deliver = window.__BRELVANO_DELIVER__;"
    "if (typeof deliver === 'function') deliver(name, payload);";

struct InvokeRequest {
  std::string command;
  nlohmann::json args;
};
struct CloseRequest {};
struct VersionRequest {};
using PageRequest = std::variant<InvokeRequest, CloseRequest, VersionRequest>;

// A page message: the shell operations of the interface, anything else refused with
// an English reason for the developer's console.
std::variant<PageRequest, std::string> parse_page_message(std::string_view text);

// The windows whose pages may call commands: "main" and "dock".
bool is_page_window(std::string_view window);

// Commands come only from the windows "main" and "dock" while they show an app page.
bool accepts_commands(std::string_view window, std::string_view url);
// The refusal of every command from any other window or page.
inline constexpr std::string_view COMMANDS_NOT_ALLOWED = "this page may not call commands";

// The value a page's promise gets: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string answer_json(std::string_view value_json);
std::string refusal_json(const nlohmann::json& error);
// The refusal of a command no handler knows.
std::string unknown_command_json(std::string_view command);

}  // namespace brelvano
