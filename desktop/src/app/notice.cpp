// Seam: the desktop notifications come with the desktop integration.
#include "app/notice.hpp"

namespace brelvano {

std::expected<void, std::string> show_toast(Core&, std::string, std::optional<std::string>) { return {}; }

}  // namespace brelvano
