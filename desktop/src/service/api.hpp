// The service client's fixed parts: where the service lives and how this computer
// introduces itself.
#pragma once

#include <optional>
#include <string>

namespace brelvano {

// This computer as the service sees it; computed once at start.
struct DeviceInfo {
  std::string name;
  std::string platform;
  std::string arch;
  std::string os_version;
  std::string app_version;
  bool operator==(const DeviceInfo&) const = default;
};

inline constexpr std::string_view DEFAULT_BASE_URL = "https://brelvano.live";

// BRELVANO_CONNECT_API when acceptable, else the built-in default; no trailing "/".
std::string api_base_url();

struct ApiClient {
  std::string base_url;
  DeviceInfo device;
  std::string user_agent;
};

ApiClient make_api_client(const DeviceInfo& device);

}  // namespace brelvano
