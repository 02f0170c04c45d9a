#include "window_auftrag/reader_requests.hpp"

#include "support/log.hpp"
#include "window_auftrag/thread_messages.hpp"

namespace brelvano {

bool send_reader_request(ReaderHandle& handle, ReaderRequest request) {
  if (!handle.running() || !handle.requests()) return false;
  if (!handle.requests()->send(std::move(request))) return false;
  return post_thread_message(handle.thread_id(), READER_WAKE_MESSAGE);
}

Task<bool> ask_window_reachable(std::shared_ptr<WindowReaderState> reader) {
  auto channel = make_oneshot<bool>();
  auto send = [&](std::optional<ReaderHandle>& handle) {
    return handle && send_reader_request(*handle, WindowReachable{std::move(channel.first)});
  };
  if (!reader->reader.with(send)) co_return false;
  auto result = co_await await_reader_answer(reader->clock, REACHABLE_LIMIT, std::move(channel.second));
  co_return result.value_or(false);
}

std::optional<OneshotReceiver<AuftragAnswer>> request_auftrag_snapshot(WindowReaderState& reader) {
  auto channel = make_oneshot<AuftragAnswer>();
  bool sent = reader.reader.with([&](std::optional<ReaderHandle>& handle) {
    return handle && send_reader_request(*handle, AuftragNow{std::move(channel.first), reader.clock->steady_now()});
  });
  if (!sent) return std::nullopt;
  return std::move(channel.second);
}

void keep_recent_export(WindowReaderState& reader, const std::filesystem::path& path,
                        OneshotReceiver<AuftragAnswer> reply) {
  auto now = reader.clock->steady_now();
  reader.recent_exports.with([&](std::unordered_map<std::string, RecentExport>& exports) {
    std::erase_if(exports, [&](const auto& entry) { return now - entry.second.noted >= RECENT_EXPORT_KEEP; });
    exports.insert_or_assign(path.native(), RecentExport{now, std::move(reply)});
  });
}

Task<std::optional<AuftragAnswer>> take_window_auftrag(std::shared_ptr<WindowReaderState> reader,
                                                       std::filesystem::path path) {
  auto noted = reader->recent_exports.with(
      [&](std::unordered_map<std::string, RecentExport>& exports) -> std::optional<RecentExport> {
        auto found = exports.find(path.native());
        if (found == exports.end()) return std::nullopt;
        RecentExport entry = std::move(found->second);
        exports.erase(found);
        return entry;
      });
  if (!noted) co_return std::nullopt;
  auto result = co_await await_reader_answer(reader->clock, NOTED_AUFTRAG_LIMIT, std::move(noted->reply));
  AuftragAnswer answer = result ? std::move(*result) : std::unexpected(AuftragFailure::no_answer);
  if (answer)
    log::to("window_auftrag").info("window Auftrag read");
  else
    log::to("window_auftrag").info("window Auftrag not read ({})", failure_name(answer.error()));
  co_return answer;
}

void forward_created_paths(const NotifierResult& result, Channel<std::filesystem::path>& paths) {
  if (!result || (result->kind != ChangeKind::create && result->kind != ChangeKind::modify)) return;
  for (const auto& path : result->paths)
    if (!paths.send(path)) return;
}

}  // namespace brelvano
