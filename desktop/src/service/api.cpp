#include "service/api.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "support/text.hpp"

namespace brelvano {

std::string api_base_url() {
  const char* raw = std::getenv("BRELVANO_CONNECT_API");
  std::string_view value = raw ? raw : "";
  if (!raw || !is_valid_utf8(value) || !(value.starts_with("http://") || value.starts_with("https://")))
    return std::string(DEFAULT_BASE_URL);
  while (value.ends_with('/')) value.remove_suffix(1);
  return std::string(value);
}

ApiClient make_api_client(const DeviceInfo& device) {
  return ApiClient{api_base_url(), device,
                   fmt::format("BrelvanoConnect/{} ({})", device.app_version, device.platform)};
}

}  // namespace brelvano
