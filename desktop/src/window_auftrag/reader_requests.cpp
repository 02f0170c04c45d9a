/*
 * Turns each question for the window reader into a request that carries a fresh one-shot reply
 * channel. It queues the request while the reader slot is held, then waits for the answer on the
 * state's clock with a time limit. An export path can be given a pending order-number answer with
 * keep_recent_export; take_window_auftrag later removes that answer and waits for it.
 * forward_created_paths passes the paths of creation and modification events on to a channel.
 */
#include "window_auftrag/reader_requests.hpp"

#include "support/log.hpp"
#include "window_auftrag/thread_messages.hpp"

namespace brelvano {

namespace {

// Sends the request `make` builds around a fresh reply channel while the slot is
// held; the receiving end, or none when no reader took the request.
template <class T, class Make>
std::optional<OneshotReceiver<T>> send_to_reader(WindowReaderState& reader, Make make) {
  // When no handle exists, `make` is never called and the sender is dropped as this function
  // returns.
  auto [reply, answer] = make_oneshot<T>();
  // The running check, the queueing and the wake-up all happen within one `with` call, so the
  // handle is examined and used while the slot is held.
  bool sent = reader.reader.with([&](std::optional<ReaderHandle>& handle) {
    return handle && send_reader_request(*handle, make(std::move(reply)));
  });
  // A refused send covers a missing handle, an ended reader, a rejected queue and a failed wake-up
  // alike; callers turn this into their own "no reader" result.
  if (!sent) return std::nullopt;
  return std::move(answer);
}

}  // namespace

bool send_reader_request(ReaderHandle& handle, ReaderRequest request) {
  // A handle whose pointers were released by stop() or moved away fails here, because running()
  // needs the flag pointer and requests() is then empty.
  if (!handle.running() || !handle.requests()) return false;
  if (!handle.requests()->send(std::move(request))) return false;
  // The request is queued before the wake-up, so a reader woken by this message can already find
  // it.
  return post_thread_message(handle.thread_id(), READER_WAKE_MESSAGE);
}

Task<bool> ask_window_reachable(std::shared_ptr<WindowReaderState> reader) {
  auto make = [](OneshotSender<bool> reply) -> ReaderRequest { return WindowReachable{std::move(reply)}; };
  auto reply = send_to_reader<bool>(*reader, make);
  if (!reply) co_return false;
  // value_or(false) folds both timed_out and closed into false.
  auto result = co_await await_reader_answer(reader->clock, REACHABLE_LIMIT, std::move(*reply));
  co_return result.value_or(false);
}

Task<std::optional<ContainerAnswer>> ask_container(std::shared_ptr<WindowReaderState> reader, Clock::Duration pause,
                                                   bool foreground_only) {
  // Capturing by reference is fine because `make` runs inside send_to_reader, before the coroutine
  // first suspends.
  auto make = [&](OneshotSender<ContainerAnswer> reply) -> ReaderRequest {
    return ReadContainer{pause, std::move(reply), foreground_only};
  };
  auto reply = send_to_reader<ContainerAnswer>(*reader, make);
  if (!reply) co_return std::nullopt;
  auto result = co_await await_reader_answer(reader->clock, READING_LIMIT, std::move(*reply));
  // No reader gives none, while a reader that took the request but did not answer in time gives
  // no_answer, so callers can tell the two apart.
  if (!result) co_return ContainerAnswer(std::unexpected(ContainerFailure::no_answer));
  co_return std::move(*result);
}

Task<std::optional<DocumentsAnswer>> ask_documents(std::shared_ptr<WindowReaderState> reader, bool foreground_only) {
  auto make = [&](OneshotSender<DocumentsAnswer> reply) -> ReaderRequest {
    return ReadDocuments{DOCUMENTS_PAUSE, std::move(reply), foreground_only};
  };
  auto reply = send_to_reader<DocumentsAnswer>(*reader, make);
  if (!reply) co_return std::nullopt;
  auto result = co_await await_reader_answer(reader->clock, READING_LIMIT, std::move(*reply));
  if (!result) co_return DocumentsAnswer(std::unexpected(DocumentsFailure::no_answer));
  co_return std::move(*result);
}

Task<RowAnswer> ask_open_document(std::shared_ptr<WindowReaderState> reader, std::string auftrag, DocumentRow row,
                                  std::int64_t frame) {
  auto make = [&](OneshotSender<RowAnswer> reply) -> ReaderRequest {
    // `auftrag` and `row` are lvalues here, so they are copied into the request.
    return OpenDocument{auftrag, row, frame, std::move(reply)};
  };
  auto reply = send_to_reader<RowAnswer>(*reader, make);
  // A missing reader and a missing answer both become not_shown; moved can only come from the
  // reader's own answer.
  if (!reply) co_return std::unexpected(RowFailure::not_shown);
  auto result = co_await await_reader_answer(reader->clock, READING_LIMIT, std::move(*reply));
  if (!result) co_return std::unexpected(RowFailure::not_shown);
  co_return *result;
}

// Returns without waiting, so the receiver can be stored with keep_recent_export and awaited later
// by take_window_auftrag.
std::optional<OneshotReceiver<AuftragAnswer>> request_auftrag_snapshot(WindowReaderState& reader) {
  auto make = [&](OneshotSender<AuftragAnswer> reply) -> ReaderRequest {
    return AuftragNow{std::move(reply), reader.clock->steady_now()};
  };
  return send_to_reader<AuftragAnswer>(reader, make);
}

void keep_recent_export(WindowReaderState& reader, const std::filesystem::path& path,
                        OneshotReceiver<AuftragAnswer> reply) {
  auto now = reader.clock->steady_now();
  reader.recent_exports.with([&](std::unordered_map<std::string, RecentExport>& exports) {
    // Pruning happens only when an export is noted. With RECENT_EXPORT_KEEP at 600 s, an entry
    // noted at t=0 is dropped by a note at t=600 but kept by a note at t=599.
    std::erase_if(exports, [&](const auto& entry) { return now - entry.second.noted >= RECENT_EXPORT_KEEP; });
    // Keys are the path's native text, so two spellings of one file count as separate keys;
    // insert_or_assign drops the receiver stored earlier for the same text.
    exports.insert_or_assign(path.native(), RecentExport{now, std::move(reply)});
  });
}

Task<std::optional<AuftragAnswer>> take_window_auftrag(std::shared_ptr<WindowReaderState> reader,
                                                       std::filesystem::path path) {
  // Finding and erasing happen in one `with` call, so an entry is handed out once; a second call
  // for the same path gets none.
  auto noted = reader->recent_exports.with(
      [&](std::unordered_map<std::string, RecentExport>& exports) -> std::optional<RecentExport> {
        auto found = exports.find(path.native());
        if (found == exports.end()) return std::nullopt;
        RecentExport entry = std::move(found->second);
        exports.erase(found);
        return entry;
      });
  if (!noted) co_return std::nullopt;
  // The limit is counted from this wait, not from the time the export was noted.
  auto result = co_await await_reader_answer(reader->clock, NOTED_AUFTRAG_LIMIT, std::move(noted->reply));
  // A timeout and a reader that dropped the request both become no_answer before logging.
  AuftragAnswer answer = result ? std::move(*result) : std::unexpected(AuftragFailure::no_answer);
  if (answer)
    log::to("window_auftrag").info("window Auftrag read");
  else
    log::to("window_auftrag").info("window Auftrag not read ({})", failure_name(answer.error()));
  co_return answer;
}

void forward_created_paths(const NotifierResult& result, Channel<std::filesystem::path>& paths) {
  // Failed notifier results and any other change kind are ignored.
  if (!result || (result->kind != ChangeKind::create && result->kind != ChangeKind::modify)) return;
  // Stops at the first refused send; the remaining paths of this result are not sent.
  for (const auto& path : result->paths)
    if (!paths.send(path)) return;
}

}  // namespace brelvano
