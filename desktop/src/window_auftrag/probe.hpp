// The diagnostic probe of the booking program's order window ("--probe-auftrag"): it
// switches the accessibility bridge on, starts the reader on a state of its own and
// then either reads the travel container a given number of times (the soak) or
// watches the booking program's transfer folders and reports what the reader sees
// (the watch). Everything it finds goes as lines into the output file; it sets up no
// log, window, Core or service connection.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/folder_notifier.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "window_auftrag/bridge_properties.hpp"
#include "window_auftrag/window_system.hpp"

namespace brelvano {

using NotifierStart = std::function<std::expected<std::unique_ptr<FolderNotifier>, std::string>(NotifierHandler)>;

// What the probe runs on; tests put in a fast clock, the stand-in's windows and their
// own folder notifier and path channel.
struct ProbeServices {
  std::shared_ptr<const Clock> clock = std::make_shared<Clock>();
  // The window functions the reader thread asks.
  std::function<std::shared_ptr<WindowSystem>()> window_system = desktop_window_system;
  NotifierStart start_notifier = FolderNotifier::start;
  // Where the folder watch sends its paths; none: a channel of the probe's own. The
  // watch ends when it is closed (in the program never: the probe runs until killed).
  std::shared_ptr<Channel<std::filesystem::path>> paths;
  std::filesystem::path proc_root = "/proc";
  WrapperPlaces wrapper_places;
  // Where the probe says that it cannot write its output file, the one thing it says
  // outside that file (the program keeps a copy of its console's error stream for it).
  int console = STDERR_FILENO;
};

// The options after the output path: "--soak N" selects the soak with N looks;
// "--pace MS" (only with a soak) waits after each look.
struct ProbeOptions {
  std::optional<std::uint64_t> looks;
  std::uint64_t pace = 0;
  bool operator==(const ProbeOptions&) const = default;
};

ProbeOptions parse_probe_options(const std::vector<std::string>& arguments);

// An optional "+" and decimal digits that fit in 64 bits, nothing else.
std::optional<std::uint64_t> parse_probe_number(std::string_view text);

// Runs the probe into the output file; the exit code: 0 after the soak or the watch,
// 1 when its output file, its runtime or its folder watch cannot be made.
int run_probe(const std::filesystem::path& output, const std::vector<std::string>& arguments,
              const ProbeServices& services = {});

}  // namespace brelvano
