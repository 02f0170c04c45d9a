// Launch arguments, links of the program's URL scheme and second launches.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;
class AppHandle;

inline constexpr std::string_view LINK_SCHEME = "brelvano-connect";

struct LaunchArgs {
  bool autostart = false;
  std::optional<std::string> pair_code;
  std::optional<std::string> trip_id;
  std::vector<std::filesystem::path> files;  // absolute, in argument order
  bool operator==(const LaunchArgs&) const = default;
};

// Whether an argument starts with the scheme and ":" (ASCII case ignored).
bool is_app_link(std::string_view argument);

// The argument list, program path first. Relative file paths are taken against
// `cwd`: the working directory of the launch that gave them, which for a second
// launch is the second process's, not this one's.
LaunchArgs parse_launch_args(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The single-instance callback: acts on a second launch in the running instance.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);

void pair_from_command_line(const std::shared_ptr<Core>& core, std::string code);
Task<> command_line_pairing_job(std::shared_ptr<Core> core, std::string code);
void open_launch_files(const std::shared_ptr<Core>& core, const std::vector<std::filesystem::path>& files);
void request_show_trip(Core& core, std::string trip_id);

}  // namespace brelvano
