// The application context fixed at build time: identity, the pages' security policy,
// which windows may use the page interface, the updater's entry and the embedded
// front end (the asset table, see assets.hpp).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "build_info.hpp"

namespace brelvano {

inline constexpr std::string_view IDENTIFIER = "live.brelvano.connect";
inline constexpr std::string_view PRODUCT_NAME = "Brelvano Voravez";
inline constexpr std::string_view APP_VERSION = build::VERSION;

// Sent with every page of the asset table. The shell's page interface is a user
// script, which the policy does not govern, so script-src needs no hashes.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; "
    "img-src 'self' https: http://127.0.0.1:* http://localhost:* data:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "script-src 'self'; "
    "connect-src 'self'";

// The only windows whose pages may call commands.
inline constexpr std::array<std::string_view, 2> PAGE_WINDOWS = {"main", "dock"};

// The minisign public key update packages are verified against (the text of the
// public key file, base64-encoded).
inline constexpr std::string_view UPDATER_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNThBODE1QkI1RjA2QTJFMQpSV1Rob2daZnV4V29XSWwzSWU1dHlVQkIzTlFy"
    "VUZDcjgxY0JCVkJBZHIzYSttQnVqcHVWc0JWNQo=";

struct AppContext {
  std::string_view identifier = IDENTIFIER;
  std::string_view product_name = PRODUCT_NAME;
  std::string_view version = APP_VERSION;
  std::string_view content_security_policy = CONTENT_SECURITY_POLICY;
  // Plugin name -> configuration; only "updater" has an entry.
  nlohmann::json plugins;
};

AppContext build_app_context();

// The updater's entry of the plugin configuration, for change; null when missing.
nlohmann::json* find_updater_config(AppContext& context);

// A service on this computer over plain http with an explicit port: the updater may
// then fetch without encryption too.
bool is_local_plain_http(std::string_view base_url);

// Applies that rule to the context's updater entry (when it is a JSON object).
void allow_local_update_transport(AppContext& context, std::string_view base_url);

}  // namespace brelvano
