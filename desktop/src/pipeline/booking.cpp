#include "pipeline/booking.hpp"

#include <algorithm>

#include "app/core.hpp"
#include "app/store.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

bool copy_exists(const fs::path& data, const std::optional<std::string>& sha256) {
  auto copy = sha256 ? booking_copy_path(data, *sha256) : std::nullopt;
  if (!copy) return false;
  std::error_code ec;
  auto status = fs::status(*copy, ec);
  return !ec && fs::exists(status);
}

// A temporary file a check left while it wrote a copy: "<copy>.<UUID>.tmp".
bool is_copy_temporary_name(std::string_view name) {
  return name.size() == 68 + 1 + 36 + 4 && name[68] == '.' && name.ends_with(".tmp") &&
         is_document_copy_name(name.substr(0, 68));
}

// The names of the document copies in the folder "booking".
std::vector<std::string> copy_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    std::error_code type_error;
    if (is_document_copy_name(name) && entry.symlink_status(type_error).type() == fs::file_type::regular)
      names.push_back(std::move(name));
  }
  return names;
}

// Removes copies (and temporaries) that no file of the trip names and no set-aside
// trip may have named; skipped while a check may still be writing the copy it is about
// to record.
void tidy_copies(const fs::path& data, const Booking& booking) {
  if (std::any_of(booking.files.begin(), booking.files.end(),
                  [](const auto& f) { return f.state == BookingFileState::checking; }))
    return;
  auto folder = unlinked_data_folder(data, "booking");
  if (!folder) return;
  const std::vector<std::string> set_aside = booking.set_aside_copies.value_or(std::vector<std::string>{});
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*folder, ec)) {
    std::string name = entry.path().filename().string();
    bool named = std::any_of(booking.files.begin(), booking.files.end(),
                             [&](const auto& f) { return f.sha256 && *f.sha256 + ".pdf" == name; }) ||
                 std::ranges::find(set_aside, name) != set_aside.end();
    bool ours = is_document_copy_name(name) || is_copy_temporary_name(name);
    std::error_code remove_error;
    if (ours && !named && entry.symlink_status(remove_error).type() == fs::file_type::regular)
      fs::remove(entry.path(), remove_error);
  }
}

}  // namespace

Booking load_booking(const fs::path& data) {
  // Copies behind a link in the folder's place are not the trip's: their files go.
  auto folder = unlinked_data_folder(data, "booking");
  bool set_aside = false;
  Booking booking = load_state_file<Booking>(data / "booking.json", {}, &set_aside);
  // A booking.json.bad without a booking.json beside it is a set-aside whose new
  // booking.json was never written (the program killed right after it, a full disk):
  // what its copies were is as unknown as then.
  std::error_code ec;
  if (!set_aside && !fs::exists(data / "booking.json", ec) && fs::exists(data / "booking.json.bad", ec))
    set_aside = true;
  if (set_aside && folder) {
    // Nothing tells which copies the trip named: all of them stay, and so that a later
    // start (which finds no booking.json) knows it too, that is written down at once.
    std::vector<std::string> names = copy_names(*folder);
    if (!names.empty()) {
      log::to("booking").warn(
          "the documents of the trip in booking.json.bad stay in {} ({} copies, each named by its SHA-256)",
          path_text(*folder), names.size());
      booking.set_aside_copies = std::move(names);
      write_state_file(data / "booking.json", rec::to_pretty(booking));
    }
  }
  std::erase_if(booking.files, [&](const BookingFile& file) {
    switch (file.state) {
      case BookingFileState::checking: return true;
      case BookingFileState::refused: return false;
      default: return !copy_exists(data, file.sha256);
    }
  });
  return booking;
}

void save_booking(Core& core) {
  std::lock_guard order(core.booking_save_order);
  BookingView view;
  bool refused = false;
  {
    auto booking = core.booking.lock();
    write_state_file(core.data_dir / "booking.json", rec::to_pretty(*booking));
    tidy_copies(core.data_dir, *booking);
    view = booking_view(*booking);
    refused = std::any_of(booking->files.begin(), booking->files.end(),
                          [](const auto& f) { return f.state == BookingFileState::refused; });
  }
  core.app->emit("booking", serialize_booking(view));
  if (core.booking_saved) core.booking_saved(core, refused);
}

BookingView booking_view(const Booking& booking) { return {booking.files, booking.sending, booking.error}; }

std::string serialize_booking(const BookingView& view) { return rec::to_compact(view); }

void booking_clear(Booking& booking) {
  booking.files.clear();
  booking.server_id.reset();
  booking.error.reset();
}

std::optional<fs::path> booking_copy_path(const fs::path& data, std::string_view sha256) {
  return plain_name_in(data / "booking", std::string(sha256) + ".pdf");
}

void emit_show_booking(AppHandle& app, const std::optional<std::string>& refusal) {
  if (refusal) log::to("booking").info("files not added: {}", *refusal);
  app.emit("show-booking", refusal ? rec::dump_compact(*refusal) : "null");
}

}  // namespace brelvano
