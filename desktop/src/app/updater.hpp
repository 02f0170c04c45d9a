// What the updater reports to the pages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct Core;

enum class UpdateState : std::uint8_t { idle, downloading, ready };

struct UpdateInfo {
  std::optional<std::string> version;
  UpdateState state = UpdateState::idle;
  bool operator==(const UpdateInfo&) const = default;
};

// Started once at setup outside a packaged app; looks for updates until the
// process ends.
Task<> updater_loop(std::shared_ptr<Core> core);

}  // namespace brelvano

namespace brelvano::rec {
template <>
struct Words<UpdateState> {
  static constexpr std::array list{std::string_view("idle"), std::string_view("downloading"),
                                   std::string_view("ready")};
};
template <>
struct Fields<UpdateInfo> {
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr auto list = std::tuple{field("state", &UpdateInfo::state), field("version", &UpdateInfo::version)};
};
}  // namespace brelvano::rec
