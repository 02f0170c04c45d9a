// Starting and ending the order-window reader: the one thread, "window auftrag",
// that loads the bridge library and makes every call into it, serving the requests
// other threads put on its channel.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace brelvano {

struct WindowReaderState;

// How long a start waits for the new thread to report (program time).
inline constexpr std::chrono::seconds READER_START_LIMIT{10};
// How long stopping waits for the thread to end: a bridge call in progress may take
// 3.9 s or more before the thread sees the quit.
inline constexpr std::chrono::seconds READER_STOP_LIMIT{6};

// Starts the reader when none runs, on the bridge library of the booking program
// (its install path is one place to look), and waits up to READER_START_LIMIT for it
// to report. A reader that ran and ended is not started again on the same library.
// Blocking; failures are logged by the reader side.
void ensure_reader(WindowReaderState& reader, const std::optional<std::string>& install_path);

// Ends a running reader and empties its slot (waiting for its thread at most
// READER_STOP_LIMIT), forgets the library it used, so a later start may load it
// again, and drops the exports noted for it with their pending answers. Blocking.
void forget_reader(WindowReaderState& reader);

}  // namespace brelvano
