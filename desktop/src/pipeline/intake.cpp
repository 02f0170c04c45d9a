#include "pipeline/intake.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <expected>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/lists.hpp"
#include "app/snapshot.hpp"
#include "pipeline/extract.hpp"
#include "pipeline/file_names.hpp"
#include "pipeline/folders.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/recognize.hpp"
#include "pipeline/refusals.hpp"
#include "pipeline/watcher.hpp"
#include "platform/file_info.hpp"
#include "support/debug_text.hpp"
#include "support/descriptor.hpp"
#include "support/log.hpp"
#include "support/files.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"
#include "window_auftrag/reader_requests.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

spdlog::logger& intake_log() { return log::to("intake"); }

// A document that passed the size, header and duplicate tests, with its own copy in
// the work folder.
struct Admitted {
  std::string sha256;
  std::int64_t file_time = 0;
  fs::path work_copy;
};

// Why a file was not admitted: the file itself (ignored, logged at debug level), or a
// failure of ours such as a full disk (an error).
struct NotAdmitted {
  std::string reason;
  std::optional<std::string> ours;  // the document's key, when the failure is ours
  std::int64_t file_time = 0;
};

// How an intake ended: with the file (queued, refused, or ignored for what the file
// is), without looking at it (not active), or failed for a reason of ours.
struct IntakeEnd {
  enum class How { done, not_active, failed };
  How how = How::done;
  std::int64_t file_time = 0;  // failed: the file's last write
};

constexpr IntakeEnd DONE{IntakeEnd::How::done};

std::string intake_errno_text() { return std::strerror(errno); }

std::string_view reason_name(SkipReason reason) {
  constexpr std::array names{"List", "Paperwork", "NotTravel", "OtherAgency", "Unreadable"};
  return names[static_cast<std::size_t>(reason)];
}

std::string short_key(const std::string& sha256) { return sha256.substr(0, 12); }

IntakeEnd ignore_file(const std::string& reason) {
  intake_log().debug("skipped a file: {}", reason);
  return DONE;
}

// The document is not marked as handled: it is tried again.
IntakeEnd intake_failed(const std::string& sha256, std::int64_t file_time, const fs::path& path,
                        std::string_view what) {
  intake_log().error("PDF {} not taken in from {}: {}", short_key(sha256), escape_debug(path_text(path)), what);
  return {IntakeEnd::How::failed, file_time};
}

bool is_active(Core& core) {
  if (!is_paired(core)) return false;
  return core.state.with([](StoreState& s) { return !s.settings.paused && s.settings.auto_import; });
}

// The watched folder that holds the file: the key of its counters and its label.
std::optional<std::string> folder_key_of(Core& core, const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  fs::path canonical_parent = fs::canonical(parent, ec);
  bool has_canonical = !ec;
  for (const auto& folder : enabled_watch_folders(core)) {
    if (same_path_text(folder.path, parent)) return path_text(folder.path);
    if (!has_canonical) continue;
    fs::path canonical = fs::canonical(folder.path, ec);
    if (!ec && canonical == canonical_parent) return path_text(folder.path);
  }
  return std::nullopt;
}

bool looks_like_pdf(std::string_view bytes) {
  return bytes.substr(0, MIN_FILE_BYTES).find("%PDF-") != std::string_view::npos;
}

// Size, header and duplicate tests, the count of a seen PDF and the work copy.
// Blocking.
std::expected<Admitted, NotAdmitted> admit_file(Core& core, const fs::path& path,
                                                const std::optional<std::string>& folder_key) {
  auto ignored = [](std::string reason) { return std::unexpected(NotAdmitted{std::move(reason), std::nullopt}); };
  std::uint64_t max_bytes = core.state.with([](StoreState& s) { return s.settings.max_file_bytes; });
  // Not through a link, and never stuck on a named pipe.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return ignored(intake_errno_text());
  auto info = file_info(fd.get());
  if (!info) return ignored(info.error());
  if (info->type != fs::file_type::regular) return ignored("not a regular file");
  auto outside = [&](std::uint64_t size) { return size < MIN_FILE_BYTES || size > max_bytes; };
  if (outside(info->size)) return ignored(fmt::format("size {} outside limits", info->size));
  // At most one byte past the limit: a file that grew since cannot take more memory.
  auto bytes = read_fd_bytes(fd.get(), static_cast<std::size_t>(max_bytes));
  if (!bytes) return ignored(bytes.error());
  if (outside(bytes->size())) return ignored(fmt::format("size {} outside limits", bytes->size()));
  if (!looks_like_pdf(*bytes)) return ignored("no PDF header");

  Admitted admitted;
  admitted.sha256 = sha256_hex(*bytes);
  admitted.file_time = file_time_ms(info->modified_ns);
  bool seen = core.state.with([&](StoreState& s) { return s.seen.contains(admitted.sha256); });
  if (seen || recently_refused(core, admitted.sha256)) return ignored("already handled");
  {
    auto state = core.state.lock();
    state->settings.stats.pdf_seen += 1;
    count_folder_seen(state->settings, folder_key);
    save_settings(*state);
  }

  // Each intake has a copy of its own: two intakes of the same bytes must not share one.
  auto ours = [&](std::string what) {
    return std::unexpected(NotAdmitted{std::move(what), admitted.sha256, admitted.file_time});
  };
  auto work = unlinked_data_folder(core.data_dir, "work");
  if (!work) return ours(fmt::format("work folder not made ({})", work.error()));
  std::error_code ec;
  fs::create_directories(*work, ec);
  if (ec) return ours(fmt::format("work folder not made ({})", ec.message()));
  admitted.work_copy = *work / (new_uuid() + ".pdf");
  if (auto written = write_new_file(admitted.work_copy, *bytes); !written)
    return ours(fmt::format("work copy not written ({})", written.error()));
  return admitted;
}

// The decision on the extracted text; none accepts.
std::optional<TextRefusal> judge(const ExtractResult& text, const RecognitionProfile& profile, FolderOrigin origin,
                                 bool trusted) {
  if (!text) {
    if (trusted) return std::nullopt;
    return TextRefusal{SkipReason::unreadable, std::nullopt};
  }
  return judge_extracted_text(*text, profile, origin, trusted);
}

void count_window_look(Core& core, const AuftragAnswer& answer) {
  bool restart_was_set = false;
  {
    auto state = core.state.lock();
    auto& settings = state->settings;
    settings.stats.window_looked += 1;
    if (answer) {
      settings.stats.window_read += 1;
      restart_was_set = std::exchange(settings.bridge_restart, false);
    }
    save_settings(*state);
  }
  if (restart_was_set) publish_state(core);
}

IntakeEnd refuse(Core& core, const Admitted& admitted, const TextRefusal& refusal,
                 const std::optional<std::string>& folder_key, const fs::path& path, FolderOrigin origin) {
  std::error_code ignored;
  fs::remove(admitted.work_copy, ignored);
  core.session_hashes.with([&](std::deque<std::string>& hashes) {
    hashes.push_back(admitted.sha256);
    while (hashes.size() > SESSION_HASHES_LIMIT) hashes.pop_front();
  });
  {
    auto state = core.state.lock();
    state->settings.stats.unrecognized += 1;
    save_settings(*state);
  }
  intake_log().info("PDF {} is not a booking document of this agency ({})", short_key(admitted.sha256),
                    reason_name(refusal.reason));
  std::optional<std::string> place = folder_key ? folder_label_of(core, *folder_key) : std::nullopt;
  add_skipped_item(core, new_skipped_item(refusal.reason, refusal.kind, place, display_file_name(path), origin));
  return DONE;
}

// Moves the work copy to the outbox under the document key. Blocking.
std::expected<std::string, std::string> move_to_outbox(const fs::path& data, const Admitted& admitted) {
  std::string name = admitted.sha256 + ".pdf";
  std::error_code ec;
  fs::create_directories(data / "outbox", ec);
  if (!ec) fs::rename(admitted.work_copy, data / "outbox" / name, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(admitted.work_copy, ignored);
    return std::unexpected(fmt::format("accepted but not moved to the outbox ({})", ec.message()));
  }
  return name;
}

Task<ExtractResult> extract_work_copy(Core& core, const fs::path& work_copy) {
  // Built here, outside the caller's co_await expression (g++ 12 destroys aggregate
  // temporaries there twice).
  return extract_pdf_text(core.runtime, core.extractor, work_copy, work_copy.parent_path());
}

// Everything after the check slot: the file from its folder to the outbox or the
// refusal list.
Task<IntakeEnd> take_in(std::shared_ptr<Core> core, fs::path path, FolderOrigin origin) {
  std::optional<std::string> window_auftrag;
  if (origin == FolderOrigin::myjack_temp) {
    auto answer = co_await take_window_auftrag(core->window_reader, path);
    if (answer) {
      count_window_look(*core, *answer);
      if (*answer) window_auftrag = **answer;
    }
  }
  if (!is_active(*core)) {
    ignore_file("not active");
    co_return IntakeEnd{IntakeEnd::How::not_active};
  }
  auto folder_key = folder_key_of(*core, path);
  if (!folder_key) co_return ignore_file("folder not watched");

  auto admit = [core, path, folder_key] { return admit_file(*core, path, folder_key); };
  auto admitted = co_await run_blocking(core->runtime->blocking_pool(), std::move(admit));
  if (!admitted) {
    const NotAdmitted& why = admitted.error();
    co_return why.ours ? intake_failed(*why.ours, why.file_time, path, why.reason) : ignore_file(why.reason);
  }

  std::string file_name = display_file_name(path);
  std::optional<TextRefusal> refusal;
  if (is_list_file_name(file_name)) {
    refusal = TextRefusal{SkipReason::list, std::nullopt};
  } else {
    auto profile = core->state.with([](StoreState& s) { return recognition_profile(s.settings); });
    auto text = co_await extract_work_copy(*core, admitted->work_copy);
    if (!text && text.error().ours) {
      // Nothing was learnt about the document: it waits for a reader that runs.
      std::error_code ignored;
      fs::remove(admitted->work_copy, ignored);
      co_return intake_failed(admitted->sha256, admitted->file_time, path, "text not read: " + text.error().text);
    }
    bool trusted = origin == FolderOrigin::myjack_temp && (window_auftrag || is_export_file_name(file_name));
    refusal = judge(text, profile, origin, trusted);
  }
  if (refusal) co_return refuse(*core, *admitted, *refusal, folder_key, path, origin);

  auto move = [data = core->data_dir, copy = *admitted] { return move_to_outbox(data, copy); };
  auto outbox_file = co_await run_blocking(core->runtime->blocking_pool(), std::move(move));
  if (!outbox_file) co_return intake_failed(admitted->sha256, admitted->file_time, path, outbox_file.error());
  {
    auto state = core->state.lock();
    state->settings.stats.recognized += 1;
    count_folder_recognized(state->settings, folder_key);
    save_settings(*state);
  }
  intake_log().info("PDF {} recognised ({})", short_key(admitted->sha256), rec::word(origin));
  DocumentDetails details{file_name, folder_key, window_auftrag, admitted->file_time, origin};
  if (auto queued = enqueue_document(*core, admitted->sha256, details, *outbox_file); !queued)
    co_return intake_failed(admitted->sha256, admitted->file_time, path, queued.error());
  co_return DONE;
}

}  // namespace

Task<> intake_document(std::shared_ptr<Core> core, fs::path path, FolderOrigin origin) {
  auto permit = co_await core->check_slots.acquire();
  InProgress busy(*core);
  IntakeEnd end = co_await take_in(core, path, origin);
  if (end.how == IntakeEnd::How::failed)
    remember_failed_intake(*core, path, origin, end.file_time);
  else if (end.how == IntakeEnd::How::done)
    forget_failed_intake(*core, path);
}

void remove_leftover_work(const fs::path& data) {
  auto work = unlinked_data_folder(data, "work");
  if (!work) return;
  std::error_code ec;
  for (fs::directory_iterator it(*work, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (is_work_file_name(it->path().filename().string()) &&
        it->symlink_status(ignored).type() == fs::file_type::regular)
      fs::remove(it->path(), ignored);
  }
}

bool recently_refused(Core& core, const std::string& sha256) {
  return core.session_hashes.with([&](std::deque<std::string>& hashes) {
    return std::find(hashes.begin(), hashes.end(), sha256) != hashes.end();
  });
}

std::optional<std::string> folder_label_of(Core& core, const std::string& folder_key) {
  for (auto& folder : watched_folders(core))
    if (same_path_text(folder.path, folder_key)) return std::move(folder.label);
  return std::nullopt;
}

}  // namespace brelvano
