// The probe's watch: whether a window of the booking program can be reached, the
// report beside it, and one line for every PDF created or changed in the watched
// folders, setting the order the program's own route would note for the file ("app")
// beside the order the reader shows when the file arrives ("raw").
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

struct WindowReaderState;

// Runs on the probe's runtime until the path channel is closed.
Task<> probe_watch(std::filesystem::path out, std::shared_ptr<WindowReaderState> reader,
                   std::shared_ptr<Channel<std::filesystem::path>> paths);

// Writes the one line of a handled path, 2 to about 5 seconds after it came.
Task<> probe_file(std::optional<OneshotReceiver<AuftragAnswer>> raw_reply, std::filesystem::path path,
                  std::filesystem::path out, std::shared_ptr<WindowReaderState> reader);

}  // namespace brelvano
