// The application's identity, fixed at build time.
#pragma once

#include <string_view>

#include "build_info.hpp"

namespace brelvano {

inline constexpr std::string_view IDENTIFIER = "live.brelvano.connect";
inline constexpr std::string_view PRODUCT_NAME = "Brelvano Voravez";
inline constexpr std::string_view APP_VERSION = build::VERSION;

}  // namespace brelvano
