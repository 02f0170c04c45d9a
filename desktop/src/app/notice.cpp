// Seam: notifications come with the desktop integration.
#include "app/notice.hpp"

namespace brelvano {

std::expected<void, std::string> show_toast(AppHandle&, std::string, std::optional<std::string>) {
  return std::unexpected(std::string("notifications are not available"));
}

}  // namespace brelvano
