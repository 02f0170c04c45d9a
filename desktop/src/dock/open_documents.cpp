#include "dock/open_documents.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "app/core.hpp"
#include "dock/placement.hpp"
#include "dock/document_names.hpp"
#include "dock/dock_view.hpp"
#include "pipeline/booking_add.hpp"
#include "pipeline/folders.hpp"
#include "pipeline/recent.hpp"
#include "platform/file_info.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "window_auftrag/reader_requests.hpp"
#include "window_auftrag/tables.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

using Found = std::expected<std::vector<TakenPdf>, std::string>;

std::uint64_t size_or_zero(const fs::path& path) {
  auto info = file_info(path);
  return info ? info->size : 0;
}

// The file as it is now, read between two looks at its metadata that agree; none
// while it changes or cannot be read. A file past the limit is read to one byte
// beyond it, so that its check refuses it by its size.
std::optional<TakenPdf> take_version(const fs::path& path, std::uint64_t max_bytes) {
  auto before = file_info(path);
  if (!before || before->type != fs::file_type::regular) return std::nullopt;
  auto bytes = read_file_bytes(path, static_cast<std::size_t>(max_bytes));
  auto after = file_info(path);
  if (!bytes || !after || *after != *before) return std::nullopt;
  if (bytes->size() != std::min<std::uint64_t>(before->size, max_bytes + 1)) return std::nullopt;
  std::string sha256 = sha256_hex(*bytes);
  return TakenPdf{path, std::move(*bytes), before->version(), std::move(sha256), {}};
}

// The same on the blocking pool: a PDF of many MiB is read whole.
Task<std::optional<TakenPdf>> take_version_blocking(Core& core, const fs::path& path, std::uint64_t max_bytes) {
  auto take = [path, max_bytes] { return take_version(path, max_bytes); };
  co_return co_await run_blocking(core.runtime->blocking_pool(), std::move(take));
}

// A PDF named like the document, written after the click and settled (two size
// readings apart that agree and are not 0), taken as it is then; none within the
// limit. Written after the click, it is this row's, whatever the program wrote under
// that name before.
Task<std::optional<TakenPdf>> wait_for_pdf(Core& core, const std::string& description, std::int64_t clicked_ns,
                                           std::uint64_t max_bytes) {
  const Clock& clock = *core.clock;
  auto deadline = clock.steady_now() + PDF_WAIT_LIMIT;
  for (;;) {
    co_await sleep(clock, PDF_LOOK_INTERVAL);
    auto path = find_opened_document_file(core.sources, description, clicked_ns);
    if (path) {
      std::uint64_t first = size_or_zero(*path);
      co_await sleep(clock, PDF_SETTLE_PAUSE);
      if (first != 0) {
        auto taken = co_await take_version_blocking(core, *path, max_bytes);
        if (taken && taken->version.size == first) co_return taken;
      }
    }
    if (clock.steady_now() >= deadline) co_return std::nullopt;
  }
}

// A PDF the booking program wrote since the dock first read the order may be taken for
// the row without opening it only while no other row of the order had its name (every
// reading the dock kept, this one included, noted the names rows shared): the program
// writes the PDFs of all rows of a name under that one name, so such a file tells
// nothing about which row it is.
bool may_take_written(const OpenRequest& request, const std::string& key) {
  return request.first_read && !request.first_read->shared.contains(key);
}

// The PDF taken for its row, remembered for the rest of this run and in the dock's
// state for later ones.
void remember_taken(Core& core, std::vector<TakenContent>& run, const TakenPdf& pdf) {
  TakenContent content{pdf.row, pdf.sha256};
  run.push_back(content);
  core.dock->with([&](DockState& dock) {
    dock.taken.push_back(content);
    if (dock.taken.size() > TAKEN_CONTENTS_LIMIT)
      dock.taken.erase(dock.taken.begin(), dock.taken.end() - TAKEN_CONTENTS_LIMIT);
  });
}

// Double-clicks the document's row where a reading taken just now says it is: the
// point, the window's bounds and the table's area come from one pass of the reader,
// the point lies in that table, and the window's rectangle on screen is the same
// before the question, after the answer and just before the click. When the window
// moved meanwhile the row is asked for again; after ROW_ASKS moves it stays unclicked.
Task<std::expected<void, std::string>> click_document_row(Core& core, ForeignWindows& windows,
                                                          const DocumentsReading& reading, const DocumentRow& row) {
  auto frame = static_cast<ForeignWindow>(reading.frame);
  for (int asked = 0; asked < ROW_ASKS; ++asked) {
    auto before = windows.window_rect(frame);
    if (!before) co_return std::unexpected(std::string(ORDER_GONE_SENTENCE));
    auto point = co_await ask_open_document(core.window_reader, reading.auftrag, row, reading.frame);
    if (!point && point.error() == RowFailure::not_shown)
      co_return std::unexpected(std::string(ROW_NOT_SHOWN_SENTENCE));
    auto window_rect = windows.window_rect(frame);
    if (!window_rect) co_return std::unexpected(std::string(ORDER_GONE_SENTENCE));
    if (!point || *window_rect != *before) continue;  // moved while its row was read
    ScreenRect at = map_to_screen(point->window, *window_rect, Rect{point->point.x, point->point.y, 0, 0});
    ScreenRect table = map_to_screen(point->window, *window_rect, point->table);
    if (!table.contains(at.left, at.top)) continue;
    // Unpaired meanwhile: the trip is gone and no click of ours is wanted any more.
    if (!is_paired(core)) co_return std::unexpected(std::string(NOT_PAIRED_SENTENCE));
    switch (co_await double_click_row(*core.clock, windows, frame, *window_rect, ScreenPoint{at.left, at.top})) {
      case RowClick::clicked: co_return std::expected<void, std::string>();
      case RowClick::not_sent: co_return std::unexpected(std::string(NOT_OPENED_SENTENCE));
      case RowClick::moved: break;
    }
  }
  co_return std::unexpected(std::string(ORDER_GONE_SENTENCE));
}

// After the last PDF the booking window goes back in front of the viewer it opened,
// once the viewer (or any other window) has come up.
Task<> booking_window_back(Core& core, ForeignWindows& windows, ForeignWindow frame) {
  const Clock& clock = *core.clock;
  auto deadline = clock.steady_now() + VIEWER_WAIT_LIMIT;
  while (clock.steady_now() < deadline) {
    ForeignWindow front = windows.foreground();
    DockGeometry geometry = core.dock_geometry->copy();
    bool ours = front == 0 || front == frame ||
                (front == geometry.dock_window && geometry.display != DockDisplay::hidden);
    if (!ours) {
      bool back = windows.bring_to_front(frame);
      log::to("dock::win").info("dock: myJACK {} after the viewer", back ? "back in front" : "not brought back");
      co_return;
    }
    co_await sleep(clock, FRONT_LOOK_INTERVAL);
  }
}

}  // namespace

std::string rows_not_apart_sentence(std::string_view description) {
  return fmt::format(
      "Die Dokumente „{}“ lassen sich nicht auseinanderhalten. Bitte fügen Sie sie einzeln im Hauptfenster der neuen "
      "Reise hinzu.",
      description);
}

Task<Found> open_documents(std::shared_ptr<Core> core, OpenRequest request) {
  std::vector<BookingFile> files = core->booking.with([](Booking& booking) { return booking.files; });
  std::set<RowMark> kept = rows_stood_for(row_proofs(files), request.taken);
  // Every content known as a row's document; each PDF taken in this run joins it.
  std::vector<TakenContent> contents = row_contents(files, std::move(request.taken));
  auto frame = static_cast<ForeignWindow>(request.reading.frame);
  std::uint64_t max_bytes = core->state.with([](StoreState& s) { return s.settings.max_file_bytes; });

  std::vector<TakenPdf> found;
  bool opened = false;
  std::shared_ptr<ForeignWindows> windows;  // opened for the first click
  for (const auto& chosen : request.chosen) {
    const std::string& description = chosen.document.description;
    RowMark row = row_mark(request.reading.auftrag, chosen);
    if (kept.contains(row)) continue;
    std::optional<TakenPdf> taken;
    if (may_take_written(request, row.description)) {
      auto written = find_opened_document_file(core->sources, description, request.first_read->at_ns);
      if (written) taken = co_await take_version_blocking(*core, *written, max_bytes);
      // Another row's document is never this one's.
      if (taken && !other_rows_with_content(contents, row, taken->sha256).empty()) taken.reset();
    }
    if (!taken) {
      std::int64_t clicked_ns = file_stamp_now_ns();
      if (!windows && core->foreign_windows) windows = core->foreign_windows();
      if (!windows) co_return std::unexpected(std::string(ORDER_GONE_SENTENCE));
      auto clicked = co_await click_document_row(*core, *windows, request.reading, chosen);
      if (!clicked) co_return std::unexpected(std::move(clicked.error()));
      taken = co_await wait_for_pdf(*core, description, clicked_ns, max_bytes);
      if (!taken) co_return std::unexpected(std::string(NOT_OPENED_SENTENCE));
      opened = true;
    }
    taken->row = row;
    remember_taken(*core, contents, *taken);
    // The program wrote another row of this order and name the same: the two cannot be
    // told apart. (Another order's file of these bytes is this very document: the trip
    // does not take it twice.)
    auto others = other_rows_with_content(contents, row, taken->sha256);
    if (std::ranges::any_of(others, [&](const RowMark& other) {
          return other.auftrag == row.auftrag && other.description == row.description;
        }))
      co_return std::unexpected(rows_not_apart_sentence(row.description));
    found.push_back(std::move(*taken));
  }
  if (opened) co_await booking_window_back(*core, *windows, frame);
  co_return found;
}

std::optional<fs::path> find_opened_document_file(const std::vector<std::unique_ptr<Source>>& sources,
                                                  std::string_view description,
                                                  std::optional<std::int64_t> earliest_ns) {
  // Only folders no one else may write to: a shared temporary folder could hold a
  // file put there under the document's name by another user.
  std::vector<fs::path> folders;
  for (auto& folder : program_folders(sources))
    if (is_private_folder(folder)) folders.push_back(std::move(folder));
  std::optional<fs::path> best;
  std::int64_t best_ns = 0;
  auto user = static_cast<std::uint32_t>(::geteuid());
  for (auto& candidate : list_recent_documents(folders, file_stamp_now_ns())) {
    if (earliest_ns && candidate.modified_ns < *earliest_ns) continue;
    std::string name = file_name_string(candidate.path);
    if (name.empty() || !same_document_name(description, name)) continue;
    auto info = file_info(candidate.path);
    if (!info || info->type != fs::file_type::regular || info->owner != user) continue;
    if (best && candidate.modified_ns < best_ns) continue;
    best_ns = candidate.modified_ns;
    best = std::move(candidate.path);
  }
  return best;
}

Task<RowClick> double_click_row(const Clock& clock, ForeignWindows& windows, ForeignWindow frame,
                                ScreenRect frame_rect, ScreenPoint point) {
  // A click lands on whatever lies under the point: the viewer the last click opened,
  // another program or the dock. Only the booking window may get it.
  if (windows.window_at(point) != frame) {
    windows.bring_to_front(frame);
    auto deadline = clock.steady_now() + RAISE_WAIT_LIMIT;
    while (windows.window_at(point) != frame) {
      if (clock.steady_now() >= deadline) co_return RowClick::not_sent;
      co_await sleep(clock, FRONT_LOOK_INTERVAL);
    }
  }
  // Where the window lay when the point was mapped, or the click goes beside the row.
  if (windows.window_rect(frame) != frame_rect) co_return RowClick::moved;
  std::optional<ScreenPoint> before = windows.pointer();
  if (!windows.move_pointer(point)) {
    if (before) windows.move_pointer(*before);
    co_return RowClick::not_sent;
  }
  int sent = windows.double_click();
  std::this_thread::sleep_for(CLICK_HOLD);
  // Without a reading of where it was, the pointer stays on the row.
  if (before) windows.move_pointer(*before);
  co_return sent == 4 ? RowClick::clicked : RowClick::not_sent;
}

}  // namespace brelvano
