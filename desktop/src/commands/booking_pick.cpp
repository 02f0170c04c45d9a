#include "commands/booking_pick.hpp"

#include "app/core.hpp"
#include "commands/dialogs.hpp"
#include "pipeline/booking_add.hpp"

namespace brelvano {

Task<std::expected<BookingView, std::string>> pick_booking_files(std::shared_ptr<Core> core) {
  if (!is_paired(*core))
    co_return std::unexpected(std::string("Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden."));
  FileDialog dialog{.kind = FileDialog::Kind::open_files,
                    .title = "Unterlagen einer Reise auswählen",
                    .filters = {{"PDF-Dokumente", {"*.pdf", "*.PDF"}}}};
  // The trip lock is not held while the dialog is open; adding checks everything again.
  auto answer = co_await ask_dialog(core->app, std::move(dialog));
  if (!answer) co_return booking_view(core->booking.copy());
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : *answer)
    if (auto path = local_path(entry)) paths.push_back(std::move(*path));
  co_return add_booking_files(*core, paths);
}

}  // namespace brelvano
