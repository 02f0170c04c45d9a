// How the reader thread answers each kind of request: the hang gate first, then a
// double read with a pause between (a window caught while it changes gives
// Changed), or the search for the screen point of a document's row.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/clock.hpp"
#include "window_auftrag/bridge_calls.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

// An order-number request older than this is given up: the number on screen may
// no longer be the one the asker meant.
inline constexpr std::chrono::milliseconds AUFTRAG_FRESHNESS{600};
inline constexpr std::chrono::milliseconds AUFTRAG_PAUSE{150};

// What the reader thread owns while it runs. The windows are dropped before the
// client, releasing their objects through it.
struct ReaderContext {
  ReaderContext(BridgeEntryPoints calls, std::shared_ptr<WindowSystem> windows,
                std::function<Clock::Instant()> now, std::function<void(Clock::Duration)> pause)
      : client(calls, std::move(windows), std::move(now)), pause(std::move(pause)) {}

  BridgeClient client;
  std::vector<WindowEntry> windows;
  // Waits while the thread's messages keep being taken.
  const std::function<void(Clock::Duration)> pause;
};

AuftragAnswer answer_auftrag_now(ReaderContext& reader, Clock::Instant asked_at);
bool answer_window_reachable(ReaderContext& reader);
ContainerAnswer answer_read_container(ReaderContext& reader, Clock::Duration pause, bool foreground_only);
DocumentsAnswer answer_read_documents(ReaderContext& reader, Clock::Duration pause, bool foreground_only);
// The point inside the "erstellt am" cell of the row `wanted` names, in the window
// `frame` when it shows order `auftrag`, with the window's bounds and the table's
// area of the same pass; Moved when the window's bounds changed while it was read.
RowAnswer answer_open_document(ReaderContext& reader, const std::string& auftrag, const DocumentRow& wanted,
                               std::int64_t frame);

}  // namespace brelvano
