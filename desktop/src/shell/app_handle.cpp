/*
 * Default bodies for the two optional shell abilities: no work area known, restart refused.
 */
#include "shell/app_handle.hpp"

namespace brelvano {

std::optional<ScreenRect> AppHandle::work_area(ScreenPoint) { return std::nullopt; }

std::expected<void, std::string> AppHandle::restart(const std::filesystem::path&) {
  return std::unexpected(std::string("this shell cannot restart the program"));
}

}  // namespace brelvano
