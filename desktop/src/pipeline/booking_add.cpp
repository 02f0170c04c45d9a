#include "pipeline/booking_add.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/store.hpp"
#include "pipeline/extract.hpp"
#include "pipeline/file_names.hpp"
#include "pipeline/recognize.hpp"
#include "pipeline/refusals.hpp"
#include "pipeline/trip_rows.hpp"
#include "platform/file_info.hpp"
#include "support/files.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MIN_PDF_BYTES = 1024;

constexpr std::string_view NOT_FOUND = "Die Datei wurde nicht gefunden.";
constexpr std::string_view NOT_PDF = "Das ist keine PDF-Datei.";
constexpr std::string_view NOT_READ = "Die Datei konnte nicht gelesen werden.";
constexpr std::string_view LIST = "Das ist eine Liste aus dem Buchungsprogramm, keine Reiseunterlage. Sie wurde nicht übertragen.";
constexpr std::string_view NOT_STORED = "Die Datei konnte nicht zwischengespeichert werden.";
constexpr std::string_view UNREADABLE_TEXT =
    "Der Text dieser Datei ließ sich nicht lesen. Bitte legen Sie sie im Portal unter „Unterlagen ablegen“ ab.";
constexpr std::string_view EMPTY_TEXT =
    "In dieser Datei steht kein lesbarer Text. Bitte legen Sie sie im Portal unter „Unterlagen ablegen“ ab.";
constexpr std::string_view PAPERWORK =
    "Das ist keine Reiseunterlage (Buchhaltung, Lohn, Steuer oder Bank). Sie wurde nicht übertragen.";
constexpr std::string_view NOT_TRAVEL = "Diese Datei sieht nicht nach einer Reiseunterlage aus und wurde nicht übertragen.";

// The check's decision: the file's content when accepted, else the sentence and the
// refusal-list entry it made, if any.
struct Decision {
  std::string content;
  std::optional<std::string> refusal;
  bool overridable = false;
  std::optional<std::string> entry;
  std::optional<FileVersion> version;  // of the file read
};

Decision refuse(std::string_view sentence, bool overridable = false, std::optional<std::string> entry = std::nullopt) {
  Decision decision;
  decision.refusal = std::string(sentence);
  decision.overridable = overridable;
  decision.entry = std::move(entry);
  return decision;
}

// Enters the refusal list and gives the entry's id; the manual trip names neither a place
// nor a file.
std::string list_refusal(Core& core, SkipReason reason, std::optional<PaperworkKind> kind) {
  SkippedItem item = new_skipped_item(reason, kind, std::nullopt, "", FolderOrigin::manual);
  add_skipped_item(core, item);
  return item.id;
}

bool has_pdf_header(std::string_view content) {
  if (content.size() < 5) return false;
  return content.substr(0, std::min<std::size_t>(content.size(), MIN_PDF_BYTES)).find("%PDF-") != std::string_view::npos;
}

Decision too_large(std::uint64_t max_bytes) {
  return refuse(fmt::format("Die Datei ist zu groß. Erlaubt sind höchstens {} MB.", max_bytes >> 20));
}

// Size and header tests of the bytes read.
Decision checked_bytes(std::string bytes, std::uint64_t max_bytes) {
  if (bytes.size() > max_bytes) return too_large(max_bytes);
  if (bytes.size() < MIN_PDF_BYTES || !has_pdf_header(bytes)) return refuse(NOT_PDF);
  Decision decision;
  decision.content = std::move(bytes);
  return decision;
}

// Path, size, read and header tests. Blocking.
Decision read_checked(const fs::path& path, std::uint64_t max_bytes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return refuse(NOT_FOUND);
  if (!S_ISREG(info.st_mode)) return refuse(NOT_PDF);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large(max_bytes);
  // Never stuck on something that turned into a pipe since the look above.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return refuse(NOT_READ);
  auto opened = file_info(fd);
  bool regular = opened && opened->type == fs::file_type::regular;
  // At most one byte past the limit: a file that grew since the look above is
  // refused by its size, never read whole.
  auto bytes = regular ? read_fd_bytes(fd, static_cast<std::size_t>(max_bytes)) : std::unexpected(std::string());
  ::close(fd);
  if (!bytes) return refuse(NOT_READ);
  Decision decision = checked_bytes(std::move(*bytes), max_bytes);
  decision.version = opened->version();
  return decision;
}

// The work copy the extractor reads. Blocking.
std::optional<fs::path> write_work_copy(const fs::path& data, std::string_view content) {
  auto work = unlinked_data_folder(data, "work");
  if (!work) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*work, ec);
  if (ec) return std::nullopt;
  fs::path copy = *work / (new_uuid() + ".pdf");
  if (!write_new_file(copy, content)) return std::nullopt;
  return copy;
}

// The decision on the extracted text, refusals entered in the refusal list.
Decision judge_text(Core& core, Decision read, const ExtractResult& text, bool take_anyway) {
  auto profile = core.state.with([](StoreState& s) { return recognition_profile(s.settings); });
  struct Refusal {
    SkipReason reason;
    std::optional<PaperworkKind> kind;
    std::string_view sentence;
  };
  std::optional<Refusal> refusal;
  if (!text) {
    refusal = Refusal{SkipReason::unreadable, std::nullopt, UNREADABLE_TEXT};
  } else if (trim_space(*text).empty()) {
    refusal = Refusal{SkipReason::unreadable, std::nullopt, EMPTY_TEXT};
  } else if (count_order_markers(*text) >= 4) {
    refusal = Refusal{SkipReason::list, std::nullopt, LIST};
  } else if (auto kind = paperwork_kind(*text, profile.non_travel, false)) {
    refusal = Refusal{SkipReason::paperwork, kind, PAPERWORK};
  } else if (!is_travel_document(travel_score(*text, profile))) {
    refusal = Refusal{SkipReason::not_travel, std::nullopt, NOT_TRAVEL};
  }
  if (!refusal) return read;
  bool overridable = refusal->reason == SkipReason::unreadable || refusal->reason == SkipReason::not_travel;
  if (take_anyway && overridable) return read;
  Decision refused = refuse(refusal->sentence, overridable, list_refusal(core, refusal->reason, refusal->kind));
  // Kept for "Trotzdem mitnehmen": it takes this very version, whatever is written at
  // the file's place by then (the booking program writes the next document of a name
  // over it).
  if (overridable) refused.content = std::move(read.content);
  return refused;
}

// The copy in the folder "booking", named by the content's key. Blocking.
std::expected<std::string, std::string> store_copy(const fs::path& data, const std::string& content) {
  std::string sha256 = sha256_hex(content);
  auto folder = unlinked_data_folder(data, "booking");
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path target = *booking_copy_path(data, sha256);  // a key of our own: always a plain name
  // Each check writes its own temporary file: two checks of equal files may meet here.
  fs::path temporary = target;
  temporary += fmt::format(".{}.tmp", new_uuid());
  if (auto written = replace_file(target, temporary, content); !written) return std::unexpected(written.error());
  return sha256;
}

// The file of the trip is held at this place too, in this version: a place it has
// already takes the newer version (the older one is no longer there).
void add_source_place(BookingFile& file, const std::optional<std::string>& source, const FileVersion& version) {
  if (!source) return;
  if (!file.source || same_path_text(*file.source, *source)) {
    file.source = source;
    file.source_version = version;
    return;
  }
  auto& places = file.other_sources ? *file.other_sources : file.other_sources.emplace();
  auto place = std::ranges::find_if(places, [&](const SourcePlace& p) { return same_path_text(p.path, *source); });
  if (place != places.end())
    place->version = version;
  else
    places.push_back({*source, version});
}

void record_decision(Core& core, const std::string& id, const Decision& decision,
                     const std::optional<std::string>& sha256, const std::optional<FileVersion>& version) {
  // A file accepted after all goes with the trip: the refusal its first check entered is
  // no longer true.
  std::optional<std::string> taken_back;
  {
    auto booking = core.booking.lock();
    auto& files = booking->files;
    auto file = std::find_if(files.begin(), files.end(), [&](const BookingFile& f) { return f.id == id; });
    if (file != files.end()) {
      if (version) file->source_version = version;
      if (decision.refusal) {
        file->state = BookingFileState::refused;
        file->message = decision.refusal;
        file->overridable = decision.overridable;
        file->sha256 = sha256;  // the copy of the version refused, kept for taking it anyway
        if (decision.entry) file->refusal_id = decision.entry;
      } else if (auto earlier = std::find_if(files.begin(), files.end(), [&](const BookingFile& f) {
                   return f.id != id && f.state != BookingFileState::refused && f.sha256 == sha256;
                 });
                 earlier != files.end()) {
        // The same content is in the trip already: the earlier file stays, held at this
        // place too (the recently written list offers neither version), and stands for
        // the row this one was taken for.
        if (version) add_source_place(*earlier, file->source, *version);
        merge_row(*earlier, *file);
        taken_back = file->refusal_id;
        files.erase(file);
      } else {
        file->state = BookingFileState::ready;
        file->sha256 = sha256;
        file->message.reset();
        file->overridable = false;
        taken_back = std::exchange(file->refusal_id, std::nullopt);
      }
    }
  }
  save_booking(core);
  if (taken_back) remove_skipped_item(core, *taken_back);
}

BookingFile new_booking_file(const TripFile& trip_file) {
  BookingFile file;
  file.id = new_uuid();
  file.file_name = display_file_name(trip_file.path);
  file.source = path_text(trip_file.path);
  file.row = trip_file.row;
  return file;
}

Task<ExtractResult> extract_copy(Core& core, const fs::path& copy) {
  return extract_pdf_text(core.runtime, core.extractor, copy, copy.parent_path());
}

}  // namespace

std::expected<BookingView, std::string> add_booking_files(Core& core, const std::vector<fs::path>& paths) {
  std::vector<TripFile> files;
  for (const auto& path : paths) files.push_back({path, std::nullopt});
  return admit_booking_files(core, files);
}

std::expected<BookingView, std::string> admit_booking_files(Core& core, const std::vector<TripFile>& files) {
  if (!is_paired(core)) return std::unexpected(std::string(NOT_PAIRED_SENTENCE));
  std::vector<std::pair<std::string, TripFile>> checks;
  {
    auto booking = core.booking.lock();
    if (booking->sending) return std::unexpected(std::string(SENDING_SENTENCE));
    if (booking->files.size() + files.size() > MAX_TRIP_FILES)
      return std::unexpected(fmt::format("Eine Reise nimmt höchstens {} Dateien auf.", MAX_TRIP_FILES));
    booking->error.reset();
    for (const auto& file : files) {
      BookingFile added = new_booking_file(file);
      checks.emplace_back(added.id, file);
      booking->files.push_back(std::move(added));
    }
  }
  save_booking(core);
  BookingView admitted = booking_view(core.booking.copy());
  auto shared = core.shared_from_this();
  for (auto& [id, file] : checks) core.runtime->spawn("booking check", booking_check_job(shared, id, std::move(file)));
  return admitted;
}

Task<> booking_check_job(std::shared_ptr<Core> core, std::string file_id, TripFile file) {
  co_await check_booking_file(std::move(core), std::move(file_id), std::move(file), false);
}

Task<> take_anyway_check_job(std::shared_ptr<Core> core, std::string file_id, fs::path path) {
  TripFile file{std::move(path), std::nullopt};  // named: g++ 12 destroys a temporary of a co_await twice
  co_await check_booking_file(std::move(core), std::move(file_id), std::move(file), true);
}

void start_take_anyway_check(std::shared_ptr<Core> core, std::string file_id, fs::path path) {
  auto runtime = core->runtime;
  runtime->spawn("booking check", take_anyway_check_job(std::move(core), std::move(file_id), std::move(path)));
}

Task<> check_booking_file(std::shared_ptr<Core> core, std::string file_id, TripFile file, bool take_anyway) {
  Decision decision;
  std::optional<FileVersion> version;
  {
    InProgress busy(*core);
    std::uint64_t max_bytes = core->state.with([](StoreState& s) { return s.settings.max_file_bytes; });
    auto read = [path = file.path, bytes = std::move(file.bytes), given = file.version, max_bytes]() mutable {
      if (!bytes) return read_checked(path, max_bytes);
      Decision decision = checked_bytes(std::move(*bytes), max_bytes);
      decision.version = given;
      return decision;
    };
    decision = co_await run_blocking(core->runtime->blocking_pool(), std::move(read));
    // The version of the file at its place that was read; a file taken anyway is read
    // from its copy and keeps the version its first check recorded.
    if (!take_anyway) version = decision.version;
    if (!decision.refusal && is_list_file_name(display_file_name(file.path)))
      decision = refuse(LIST, false, list_refusal(*core, SkipReason::list, std::nullopt));
    if (!decision.refusal) {
      auto permit = co_await core->check_slots.acquire();
      auto write = [data = core->data_dir, content = decision.content] { return write_work_copy(data, content); };
      auto work_copy = co_await run_blocking(core->runtime->blocking_pool(), std::move(write));
      if (!work_copy) {
        decision = refuse(NOT_STORED);
      } else {
        auto text = co_await extract_copy(*core, *work_copy);
        std::error_code ignored;
        fs::remove(*work_copy, ignored);
        decision = judge_text(*core, std::move(decision), text, take_anyway);
      }
    }
  }
  // The copy of an accepted file, and of one the user may still take anyway.
  std::optional<std::string> sha256;
  if (!decision.content.empty()) {
    auto store = [data = core->data_dir, content = std::move(decision.content)] { return store_copy(data, content); };
    auto stored = co_await run_blocking(core->runtime->blocking_pool(), std::move(store));
    if (stored)
      sha256 = std::move(*stored);
    else if (!decision.refusal)
      decision = refuse(NOT_STORED);
  }
  record_decision(*core, file_id, decision, sha256, version);
}

}  // namespace brelvano
