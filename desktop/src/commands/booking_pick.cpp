#include "commands/booking_pick.hpp"

#include <chrono>

#include "app/core.hpp"
#include "commands/dialogs.hpp"
#include "pipeline/booking_add.hpp"
#include "pipeline/recent.hpp"

namespace brelvano {

namespace {

// The folder of the newest document the booking program wrote lately, also when that
// document is in the trip already.
Task<std::optional<std::filesystem::path>> start_folder(std::shared_ptr<Core> core) {
  auto newest = [core]() -> std::optional<std::filesystem::path> {
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto recent = list_recent_documents(program_folders(core->sources), now);
    if (recent.empty() || !recent.front().path.has_parent_path()) return std::nullopt;
    return recent.front().path.parent_path();
  };
  co_return co_await run_blocking(core->runtime->blocking_pool(), std::move(newest));
}

}  // namespace

Task<std::expected<BookingView, std::string>> pick_booking_files(std::shared_ptr<Core> core) {
  if (!is_paired(*core))
    co_return std::unexpected(std::string(NOT_PAIRED_SENTENCE));
  FileDialog dialog{.kind = FileDialog::Kind::open_files,
                    .title = "Unterlagen einer Reise auswählen",
                    .filters = {{"PDF-Dokumente", {"*.pdf", "*.PDF"}}}};
  dialog.start_folder = co_await start_folder(core);
  // The trip lock is not held while the dialog is open; adding checks everything again.
  auto answer = co_await ask_dialog(core->app, std::move(dialog));
  if (!answer) co_return booking_view(core->booking.copy());
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : *answer)
    if (auto path = local_path(entry)) paths.push_back(std::move(*path));
  co_return add_booking_files(*core, paths);
}

}  // namespace brelvano
