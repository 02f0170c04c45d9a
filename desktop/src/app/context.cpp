/*
 * Builds the application context with the updater's plugin entry, and lets that entry fetch over
 * unencrypted http only when the service base URL is plain http on this computer. create_core
 * builds the context, applies the loopback rule with the API base URL, and only then copies the
 * updater entry out.
 */
#include "app/context.hpp"

#include "service/api.hpp"

namespace brelvano {

AppContext build_app_context() {
  AppContext context;
  context.plugins["updater"] = {
      {"endpoints", {std::string(DEFAULT_BASE_URL) + "/connect/latest.json"}},
      {"pubkey", std::string(UPDATER_PUBLIC_KEY)},
      {"windows", {{"installMode", "passive"}}},
  };
  return context;
}

nlohmann::json* find_updater_config(AppContext& context) {
  if (!context.plugins.is_object()) return nullptr;
  auto found = context.plugins.find("updater");
  return found == context.plugins.end() ? nullptr : &*found;
}

bool is_local_plain_http(std::string_view base_url) {
  // Byte for byte: lower-case scheme, the loopback address or name, then a port colon.
  return base_url.starts_with("http://127.0.0.1:") || base_url.starts_with("http://localhost:");
}

void allow_local_update_transport(AppContext& context, std::string_view base_url) {
  if (!is_local_plain_http(base_url)) return;
  nlohmann::json* updater = find_updater_config(context);
  // An entry that is not a JSON object is left as it is, because operator[] would otherwise turn
  // it into an object.
  if (updater && updater->is_object()) (*updater)["dangerousInsecureTransportProtocol"] = true;
}

}  // namespace brelvano
