#include "window_auftrag/probe.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include "app/context.hpp"
#include "app/detection.hpp"
#include "pipeline/folders.hpp"
#include "support/debug_text.hpp"
#include "support/text.hpp"
#include "window_auftrag/bridge_library.hpp"
#include "window_auftrag/probe_line.hpp"
#include "window_auftrag/probe_soak.hpp"
#include "window_auftrag/probe_watch.hpp"
#include "window_auftrag/reader.hpp"
#include "window_auftrag/reader_requests.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// The value after the first argument equal to `name`; none when it is missing or last.
std::optional<std::string_view> option_value(const std::vector<std::string>& arguments, std::string_view name) {
  auto found = std::find(arguments.begin(), arguments.end(), name);
  if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
  return *(found + 1);
}

std::string change_text(const Change& change) {
  return fmt::format("Change {{ created_file: {}, added_line: {}, appended: {}, added_magnifier: {} }}",
                     change.created_file, change.added_line, change.appended, change.added_magnifier);
}

// The line that says what became of the bridge switch.
std::string bridge_line(const WrapperPlaces& places) {
  auto file = accessibility_properties_path();
  if (!file) return "bridge: no home folder";
  auto switched = switch_bridge_on(*file, places);
  if (!switched) return fmt::format("bridge: not switched on ({})", switched.error().text);
  if (!*switched) return "bridge: on already";
  return fmt::format("bridge: switched on {}, restart myJACK", change_text(**switched));
}

std::string library_line(const std::optional<fs::path>& library) {
  return fmt::format("\tlibrary: {}", library ? fmt::format("Some({})", quote_debug(path_text(*library))) : "None");
}

// Drives the task on the probe's runtime until it ends; tasks it started and left
// behind stay where they wait.
void run_until_done(asio::io_context& io, Task<> task) {
  asio::co_spawn(io, std::move(task), [&io](std::exception_ptr) { io.stop(); });
  io.run();
}

// The folder watch on the booking program's transfer folders, the watch on its
// paths; false when the watch could not be made.
bool watch_folders(const fs::path& out, const ProbeServices& services,
                   const std::vector<std::unique_ptr<Source>>& sources, std::shared_ptr<WindowReaderState> reader,
                   asio::io_context& io) {
  auto paths = services.paths ? services.paths : std::make_shared<Channel<fs::path>>();
  auto notifier = services.start_notifier([paths](const NotifierResult& result) { forward_created_paths(result, *paths); });
  if (!notifier) {
    probe_line(out, fmt::format("no watcher ({})", notifier.error()));
    return false;
  }
  for (const auto& folder : source_folders(sources)) {
    // The temp folder itself holds everybody's files; only the program's own count.
    if (folder.is_temp) continue;
    auto watched = (*notifier)->watch(folder.path);
    probe_line(out, fmt::format("folder {}: {}", path_text(folder.path),
                                watched ? std::string("watched") : fmt::format("not watched ({})", watched.error())));
  }
  run_until_done(io, probe_watch(out, std::move(reader), std::move(paths)));
  return true;
}

}  // namespace

ProbeOptions parse_probe_options(const std::vector<std::string>& arguments) {
  ProbeOptions options;
  if (auto looks = option_value(arguments, "--soak")) options.looks = parse_probe_number(*looks);
  if (!options.looks) return options;
  if (auto pace = option_value(arguments, "--pace")) options.pace = parse_probe_number(*pace).value_or(0);
  return options;
}

std::optional<std::uint64_t> parse_probe_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int run_probe(const fs::path& out, const std::vector<std::string>& arguments, const ProbeServices& services) {
  ProbeOptions options = parse_probe_options(arguments);
  // A probe whose lines all went nowhere would look like one that found nothing: it
  // stops before it switches or watches anything.
  if (auto started = probe_line(out, fmt::format("probe {} started", APP_VERSION)); !started) {
    std::string said = fmt::format("brelvano-connect: cannot write {} ({})\n", path_text(out), started.error());
    [[maybe_unused]] ssize_t written = ::write(services.console, said.data(), said.size());
    return 1;
  }
  probe_line(out, bridge_line(services.wrapper_places));

  auto sources = make_sources();
  std::optional<std::string> install_hint;
  for (const auto& status : scan_processes(services.proc_root, sources)) {
    if (!status.install_path) continue;
    install_hint = status.install_path;
    break;
  }
  std::optional<fs::path> hint_path;
  if (install_hint) hint_path = fs::path(*install_hint);
  probe_line(out, library_line(find_bridge_library(hint_path)));

  auto reader = new_window_reader_state(services.clock);
  reader->window_system = services.window_system;
  ensure_reader(*reader, install_hint);

  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::system_error& error) {
    probe_line(out, fmt::format("no runtime ({})", error.code().message()));
    forget_reader(*reader);
    return 1;
  }
  int code = 0;
  if (options.looks)
    run_until_done(*io, probe_soak(reader, *options.looks, options.pace, out));
  else if (!watch_folders(out, services, sources, reader, *io))
    code = 1;
  // What the watch left waiting goes with the runtime; the reader ends first, so that
  // none of its answers arrives while the runtime is taken down.
  forget_reader(*reader);
  io.reset();
  return code;
}

}  // namespace brelvano
