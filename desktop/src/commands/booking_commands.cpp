#include "commands/booking_commands.hpp"

#include "app/core.hpp"
#include "commands/booking_pick.hpp"
#include "pipeline/booking_add.hpp"

namespace brelvano {

namespace {

constexpr std::string_view SENDING = "Die Reise wird gerade übertragen. Bitte warten Sie, bis sie fertig ist.";

Outcome view_result(Core& core) { return json_result(booking_view(core.booking.copy())); }

Outcome view_or_refusal(const std::expected<BookingView, std::string>& outcome) {
  if (!outcome) return refusal(outcome.error());
  return json_result(*outcome);
}

Task<Outcome> get_booking(std::shared_ptr<Core> core, nlohmann::json) { co_return view_result(*core); }

Task<Outcome> booking_add(std::shared_ptr<Core> core, nlohmann::json args) {
  auto texts = strings_arg(args, "paths");
  std::vector<std::filesystem::path> paths(texts.begin(), texts.end());
  co_return view_or_refusal(add_booking_files(*core, paths));
}

// Any state, any number of entries with the id; an unknown id still saves.
Task<Outcome> booking_remove(std::shared_ptr<Core> core, nlohmann::json args) {
  std::string id = string_arg(args, "id");
  bool removed = core->booking.with([&](Booking& b) {
    if (b.sending) return false;
    std::erase_if(b.files, [&](const BookingFile& f) { return f.id == id; });
    b.error.reset();
    return true;
  });
  if (!removed) co_return refusal(SENDING);
  save_booking(*core);
  co_return view_result(*core);
}

Task<Outcome> booking_pick(std::shared_ptr<Core> core, nlohmann::json) {
  auto picked = co_await pick_booking_files(core);
  co_return view_or_refusal(picked);
}

}  // namespace

void add_booking_commands(CommandTable& table) {
  table["get_booking"] = {.task = get_booking};
  table["booking_add"] = {.args = {{"paths", ArgType::strings}}, .task = booking_add};
  table["booking_remove"] = {.args = {{"id", ArgType::string}}, .task = booking_remove};
  table["booking_pick"] = {.task = booking_pick};
}

}  // namespace brelvano
