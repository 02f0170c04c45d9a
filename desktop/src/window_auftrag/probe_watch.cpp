/*
 * Watches for new or changed PDF files and writes one line per file, setting the order the program
 * notes for it beside the order the reader sees. After a two-second wait it writes whether a
 * window is reachable and starts the report as a detached task. It then takes paths from the
 * channel until the channel closes. For each accepted PDF it notes the export and asks for a raw
 * snapshot at once. A detached probe_file waits for both answers and writes the line.
 */
#include "window_auftrag/probe_watch.hpp"

#include <chrono>
#include <map>
#include <string>

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "pipeline/folders.hpp"
#include "pipeline/watcher.hpp"
#include "support/text.hpp"
#include "window_auftrag/probe_line.hpp"
#include "window_auftrag/probe_report.hpp"
#include "window_auftrag/reader_requests.hpp"

namespace brelvano {
namespace {

constexpr std::chrono::seconds WATCH_START_WAIT{2};
// A file written in several steps is one line, unless it changes again this much later.
constexpr std::chrono::seconds HANDLED_AGAIN_AFTER{10};
constexpr std::chrono::seconds RAW_AUFTRAG_LIMIT{2};
// Gives the program's own route time to take its answer, as the intake would.
constexpr std::chrono::seconds APP_AUFTRAG_WAIT{2};

}  // namespace

Task<> probe_watch(std::filesystem::path out, std::shared_ptr<WindowReaderState> reader,
                   std::shared_ptr<Channel<std::filesystem::path>> paths) {
  const Clock& clock = *reader->clock;
  co_await sleep(clock, WATCH_START_WAIT);
  bool reachable = co_await ask_window_reachable(reader);
  probe_line(out, fmt::format("myJACK window reachable: {}", reachable));
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, probe_report(out, reader), asio::detached);

  std::map<std::filesystem::path, Clock::Instant> handled;  // compared component by component
  for (;;) {
    auto path = co_await paths->receive();
    if (!path) co_return;
    if (!is_pdf_path(*path)) continue;
    auto now = clock.steady_now();
    // Repeats within HANDLED_AGAIN_AFTER are dropped: a path seen 4 s earlier is skipped, one seen
    // 12 s earlier is handled again and its time reset.
    auto last = handled.find(*path);
    if (last != handled.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - last->second) < HANDLED_AGAIN_AFTER)
      continue;
    handled.insert_or_assign(*path, now);
    note_recent_export(*reader, *path);
    // The raw request is made here rather than in probe_file, so it reads the window as it was
    // when the path arrived.
    auto raw_reply = request_auftrag_snapshot(*reader);
    asio::co_spawn(executor, probe_file(std::move(raw_reply), *path, out, reader), asio::detached);
  }
}

Task<> probe_file(std::optional<OneshotReceiver<AuftragAnswer>> raw_reply, std::filesystem::path path,
                  std::filesystem::path out, std::shared_ptr<WindowReaderState> reader) {
  // Raw ends as "no reader" without a receiver, "no answer" when RAW_AUFTRAG_LIMIT passes, the
  // failure name, or the number itself.
  std::string raw = "no reader";
  if (raw_reply) {
    auto answer = co_await await_reader_answer(reader->clock, RAW_AUFTRAG_LIMIT, std::move(*raw_reply));
    if (!answer)
      raw = "no answer";
    else if (!*answer)
      raw = failure_name(answer->error());
    else
      raw = **answer;
  }
  // This wait starts only after the raw answer or its time limit.
  co_await sleep(*reader->clock, APP_AUFTRAG_WAIT);
  auto noted = co_await take_window_auftrag(reader, path);
  // "-" stands for both nothing noted and a failed noted answer.
  std::string app = noted && *noted ? **noted : std::string("-");
  probe_line(out, fmt::format("{}: app={} raw={}", file_name_string(path), app, raw));
}

}  // namespace brelvano
