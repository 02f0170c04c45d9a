// Sending requests to the order-window reader and waiting for its answers, and the
// order number noted for a fresh export of the booking program.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/folder_notifier.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "window_auftrag/reader_state.hpp"

namespace brelvano {

inline constexpr std::chrono::seconds REACHABLE_LIMIT{1};
// How long a task waits for a reading or a point, whatever myJACK does.
inline constexpr std::chrono::seconds READING_LIMIT{4};
// The documents are always read twice this far apart.
inline constexpr std::chrono::milliseconds DOCUMENTS_PAUSE{150};
inline constexpr std::chrono::seconds NOTED_AUFTRAG_LIMIT{1};
// Entries this old go when the next export is noted, answered or not.
inline constexpr std::chrono::seconds RECENT_EXPORT_KEEP{600};

// Queues the request and wakes the reader. False (the request dropped, or left
// queued for the next wake-up when only the wake-up failed) when the reader has
// ended or cannot be woken.
bool send_reader_request(ReaderHandle& handle, ReaderRequest request);

// Whether the reader reaches a myJACK window; false without a reader or an answer
// within a second.
Task<bool> ask_window_reachable(std::shared_ptr<WindowReaderState> reader);

// The travel container on screen, read twice `pause` apart: none without a reader;
// NoAnswer when no answer came within READING_LIMIT (a later answer is discarded).
Task<std::optional<ContainerAnswer>> ask_container(std::shared_ptr<WindowReaderState> reader, Clock::Duration pause,
                                                   bool foreground_only);

// The documents of the order on screen; like ask_container, DOCUMENTS_PAUSE apart.
Task<std::optional<DocumentsAnswer>> ask_documents(std::shared_ptr<WindowReaderState> reader, bool foreground_only);

// The point to double-click for a row of the order shown in the window `frame`, with
// the bounds read beside it; NotShown without a reader, a point or an answer.
Task<RowAnswer> ask_open_document(std::shared_ptr<WindowReaderState> reader, std::string auftrag, DocumentRow row,
                                  std::int64_t frame);

// Asks the running reader for the order number shown now; none without a reader.
std::optional<OneshotReceiver<AuftragAnswer>> request_auftrag_snapshot(WindowReaderState& reader);

// Keeps the pending answer for an export's path, replacing an earlier one, after
// dropping every entry noted RECENT_EXPORT_KEEP or longer ago.
void keep_recent_export(WindowReaderState& reader, const std::filesystem::path& path,
                        OneshotReceiver<AuftragAnswer> reply);

// The order number asked for when this path appeared: none when nothing was asked,
// else the answer, waited for at most a second (NoAnswer after that). The entry is
// taken out in every case.
Task<std::optional<AuftragAnswer>> take_window_auftrag(std::shared_ptr<WindowReaderState> reader,
                                                       std::filesystem::path path);

// The probe's notifier handler: every path of a creation or modification, in order.
void forward_created_paths(const NotifierResult& result, Channel<std::filesystem::path>& paths);

// Waits for a reader's answer for at most `limit` of the clock's time: the answer,
// or timed_out, or closed when the reader dropped the request unanswered.
template <class T>
Task<WaitResult<T>> await_reader_answer(std::shared_ptr<const Clock> clock, Clock::Duration limit,
                                        OneshotReceiver<T> reply) {
  co_return co_await reply.receive_for(clock->real(limit));
}

}  // namespace brelvano
