// Adding files to the trip put together by hand and checking each of them in the
// background: technical tests first, then the recogniser; an accepted file gets its
// copy in the folder "booking", a refused one its sentence.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/booking.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

inline constexpr std::string_view NOT_PAIRED_SENTENCE = "Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden.";
inline constexpr std::string_view SENDING_SENTENCE =
    "Die Reise wird gerade übertragen. Bitte warten Sie, bis sie fertig ist.";

// Admits the files in state checking and starts their checks; the view, or one
// German refusal (nothing changed then).
std::expected<BookingView, std::string> add_booking_files(Core& core, const std::vector<std::filesystem::path>& paths);

// A file to put into the trip: where it was found, and its bytes when they were read
// there already (the booking program writes the next document of a name over the
// same file, so each version is taken as it is written).
struct TripFile {
  std::filesystem::path path;
  std::optional<std::string> bytes;
  std::optional<FileVersion> version;  // of the bytes given
  std::optional<RowMark> row;          // the booking program's row it was taken for
};

// The same for files found already; the view as they were admitted, before their
// checks started.
std::expected<BookingView, std::string> admit_booking_files(Core& core, const std::vector<TripFile>& files);

// Task bodies: the check of one admitted file, without and with "Trotzdem mitnehmen".
Task<> booking_check_job(std::shared_ptr<Core> core, std::string file_id, TripFile file);
Task<> take_anyway_check_job(std::shared_ptr<Core> core, std::string file_id, std::filesystem::path path);

// Starts the take-anyway check and does not wait for it.
void start_take_anyway_check(std::shared_ptr<Core> core, std::string file_id, std::filesystem::path path);

// Checks the file and records the outcome in the trip under its id.
Task<> check_booking_file(std::shared_ptr<Core> core, std::string file_id, TripFile file, bool take_anyway);

}  // namespace brelvano
