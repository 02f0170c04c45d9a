// Starting and ending the order-window reader.
#pragma once

#include <optional>
#include <string>

namespace brelvano {

struct WindowReaderState;

// Starts the reader when none runs, on the bridge library of the booking program
// (its install path is one place to look), and waits up to 10 s for it to report.
// Blocking; failures are logged by the reader side.
void ensure_reader(WindowReaderState& reader, const std::optional<std::string>& install_path);

// Ends a running reader and empties its slot (waiting for its thread), forgets the
// library it used, so a later start may load it again, and drops the exports noted
// for it with their pending answers. Blocking.
void forget_reader(WindowReaderState& reader);

}  // namespace brelvano
