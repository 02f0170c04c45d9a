/*
 * Reads the container and the document list through the reader in rounds a second apart, writing a
 * line only when a text differs from the one before, with how long the answer took. When the
 * documents line changes, a second documents reading gives the rows whose points are looked up and
 * written one line each. The text functions turn a missing reader, a failure or an answer into
 * those lines.
 */
#include "window_auftrag/probe_report.hpp"

#include <chrono>

#include <fmt/format.h>

#include "support/debug_text.hpp"
#include "window_auftrag/container_report.hpp"
#include "window_auftrag/probe_line.hpp"
#include "window_auftrag/reader_requests.hpp"
#include "window_auftrag/tables.hpp"

namespace brelvano {
namespace {

// The wait after each whole round.
constexpr std::chrono::seconds REPORT_ROUND_WAIT{1};
// As the container watch reads, but also behind other windows.
constexpr std::chrono::milliseconds REPORT_READ_PAUSE{150};

// Whole milliseconds of program time since `since`.
std::int64_t ms_since(const Clock& clock, Clock::Instant since) {
  // Measured on the clock's steady time, not the wall clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count();
}

// Writes the text when it differs from the one written last; whether it did.
bool write_changed(const std::filesystem::path& out, std::string& last, std::string text, std::int64_t ms) {
  // The first round always writes, since every text has a prefix and last starts empty.
  if (text == last) return false;
  probe_line(out, fmt::format("{} ({} ms)", text, ms));
  last = std::move(text);
  return true;
}

}  // namespace

Task<> probe_report(std::filesystem::path out, std::shared_ptr<WindowReaderState> reader) {
  const Clock& clock = *reader->clock;
  std::string last_container;
  std::string last_documents;
  for (;;) {
    auto asked = clock.steady_now();
    auto container = co_await ask_container(reader, REPORT_READ_PAUSE, false);
    write_changed(out, last_container, container_text(container), ms_since(clock, asked));

    asked = clock.steady_now();
    auto documents = co_await ask_documents(reader, false);
    // Points are looked up only when the documents line changed.
    if (write_changed(out, last_documents, documents_text(documents), ms_since(clock, asked))) {
      // The points belong to a reading of their own, taken right after the line.
      auto second = co_await ask_documents(reader, false);
      // Without a reader or with a failed second reading no point lines are written.
      if (second && *second) {
        for (const auto& row : document_rows((*second)->documents)) {
          asked = clock.steady_now();
          // Auftrag and frame come from the second reading, so each point belongs to the same
          // reading as its row.
          auto at = co_await ask_open_document(reader, (*second)->auftrag, row, (*second)->frame);
          // A failed lookup shows as None.
          auto point = at ? std::optional<Point>(at->point) : std::nullopt;
          probe_line(out, fmt::format("{} ({} ms)", document_at_text(row.document.description, point),
                                      ms_since(clock, asked)));
        }
      }
    }
    co_await sleep(clock, REPORT_ROUND_WAIT);
  }
}

std::string container_text(const std::optional<ContainerAnswer>& answer) {
  // None means there was no reader to ask.
  if (!answer) return "container: no reader";
  if (!*answer) return fmt::format("container: {}", failure_name(answer->error()));
  return "container=" + serialize_container_rows(**answer);
}

std::string documents_text(const std::optional<DocumentsAnswer>& answer) {
  if (!answer) return "documents: no reader";
  if (!*answer) return fmt::format("documents: {}", failure_name(answer->error()));
  return "documents=" + rec::to_compact(**answer);
}

std::string document_at_text(std::string_view description, const std::optional<Point>& point) {
  // A point is written as "Some((x, y))", a missing one as "None".
  std::string where = point ? fmt::format("Some(({}, {}))", point->x, point->y) : std::string("None");
  return fmt::format("document_at {} = {}", quote_debug(description), where);
}

}  // namespace brelvano
