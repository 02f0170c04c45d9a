// What the updater reports to the pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_record.hpp"

namespace brelvano {

enum class UpdateState : std::uint8_t { idle, downloading, ready };

struct UpdateInfo {
  std::optional<std::string> version;
  UpdateState state = UpdateState::idle;
  bool operator==(const UpdateInfo&) const = default;
};

// A version text as up to three numbers: blanks around it and leading "v" dropped,
// split at ".", "-" and "+", the first three parts read; none when one is unreadable.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// a is newer than b; false when either cannot be read.
bool is_newer_version(std::string_view a, std::string_view b);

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
