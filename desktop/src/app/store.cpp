#include "app/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/lists.hpp"
#include "pipeline/file_names.hpp"
#include "platform/file_info.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

std::string system_error() { return std::strerror(errno); }

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error());
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The newest activity entry that names the document.
const ActivityItem* activity_of(const StoreState& store, std::string_view sha256) {
  auto found = std::find_if(store.activity.begin(), store.activity.end(),
                            [&](const ActivityItem& a) { return a.sha256 == sha256; });
  return found == store.activity.end() ? nullptr : &*found;
}

// An outbox copy back in the queue. Its key is its name; the id, file name and origin
// come from the document's activity entry when there is one, so that the entry shows
// the upload's outcome in its place.
QueueItem requeued_item(const std::string& name, const ActivityItem* entry, std::int64_t written_ms) {
  QueueItem item;
  item.id = entry ? entry->id : new_uuid();
  item.sha256 = name.substr(0, name.size() - 4);
  item.file_name = entry ? entry->file_name : std::string(UNNAMED_DOCUMENT);
  item.origin = entry && entry->origin ? *entry->origin : std::string(rec::word(FolderOrigin::watched_folder));
  item.detected_at = entry ? entry->at : format_rfc3339(written_ms);
  item.file = name;
  item.file_time = written_ms;
  return item;
}

// Outbox copies that no queued item names; only copies under a document key are ours.
// A copy of a document that was never handled (not seen, no activity entry) is
// removed: a run ended before its item was queued, and the next look at its folder
// takes it in again. So is one whose activity entry tells the outcome of its upload
// (a run ended before the copy went). Any other was queued when queue.json became
// unreadable: it is queued again, as the seen documents keep its folder's copy from
// ever being taken in a second time.
void settle_outbox(StoreState& store, const fs::path& outbox, bool seen_lost) {
  std::error_code ec;
  std::size_t requeued = 0;
  for (const auto& entry : fs::directory_iterator(outbox, ec)) {
    std::string name = entry.path().filename().string();
    std::error_code type_error;
    if (!is_document_copy_name(name) || entry.symlink_status(type_error).type() != fs::file_type::regular) continue;
    bool named = std::any_of(store.queue.begin(), store.queue.end(), [&](const QueueItem& q) { return q.file == name; });
    if (named) continue;
    std::string sha256 = name.substr(0, name.size() - 4);
    const ActivityItem* last = activity_of(store, sha256);
    bool booked = last && last->status != TransferStatus::queued;  // the upload's outcome
    bool handled = last || seen_lost || store.seen.contains(sha256);
    if (booked || !handled) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
      continue;
    }
    auto info = file_info(entry.path());
    store.queue.push_back(requeued_item(name, last, info ? file_time_ms(info->modified_ns) : 0));
    ++requeued;
  }
  if (requeued == 0) return;
  log::to("store").warn("outbox copies that no queued item named are queued again: {}", requeued);
  (void)save_queue(store);
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& target, const fs::path& temporary, std::string_view text,
                                              mode_t mode) {
  // The temporary file is made afresh: never opened through a link someone left there,
  // never with the permissions of an older file.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_error());
  auto written = write_all(fd, text);
  // Set explicitly, so the process's umask does not narrow a mode the caller keeps.
  if (written && mode != 0600 && ::fchmod(fd, mode) != 0) written = std::unexpected(system_error());
  if (written && ::fsync(fd) != 0) written = std::unexpected(system_error());
  ::close(fd);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = std::unexpected(system_error());
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The rename itself must survive a power cut, so the folder is flushed as well.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_state_bytes(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(system_error());
  }
  std::string bytes;
  char block[65536];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::string error = system_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

void quarantine_unreadable(const fs::path& file, std::string_view why) {
  log::to("store").warn("{} unreadable ({}), starting fresh", file_name_string(file), why);
  (void)quarantine_file(file);
}

void log_dropped_fields(const fs::path& file, const std::vector<std::string>& dropped) {
  for (const auto& why : dropped)
    log::to("store").warn("{}: a value left out, unreadable ({})", file_name_string(file), why);
}

std::expected<void, std::string> quarantine_file(const fs::path& file) {
  fs::path bad = file;
  bad.replace_extension(".json.bad");
  if (::rename(file.c_str(), bad.c_str()) != 0) return std::unexpected(system_error());
  return {};
}

std::expected<void, std::string> write_state_file(const fs::path& target, std::string_view text) {
  fs::path temporary = target;
  temporary.replace_extension(".json.tmp");
  auto written = replace_file(target, temporary, text);
  if (!written) log::to("store").error("could not write {}: {}", file_name_string(target), written.error());
  return written;
}

StoreState load_store(const fs::path& data) {
  std::error_code ec;
  fs::create_directories(data, ec);
  ::chmod(data.c_str(), 0700);
  auto outbox = unlinked_data_folder(data, "outbox");
  if (outbox) fs::create_directories(*outbox, ec);

  StoreState store;
  bool seen_lost = false;
  store.seen_order = load_state_file<std::deque<std::string>>(data / "seen.json", {}, &seen_lost);
  store.seen.reserve(store.seen_order.size());
  for (const auto& text : store.seen_order) ++store.seen[text];
  store.data = data;
  store.settings = load_state_file<Settings>(data / "settings.json");
  store.queue = load_state_file<std::vector<QueueItem>>(data / "queue.json");
  // Older files named the copy by its full path; the name inside "outbox" is what counts.
  for (auto& item : store.queue) {
    fs::path named(item.file);
    if (named.is_absolute() && named.parent_path() == data / "outbox") item.file = named.filename().string();
  }
  store.activity = load_state_file<std::deque<ActivityItem>>(data / "activity.json");
  store.skipped = load_state_file<std::deque<SkippedItem>>(data / "skipped.json");
  if (outbox) settle_outbox(store, *outbox, seen_lost);
  // The queue is written before the seen documents: a run that ended in between left
  // a queued document that a look at its folder would take in a second time.
  for (const auto& item : store.queue)
    if (!store.seen.contains(item.sha256)) mark_seen(store, item.sha256);
  return store;
}

std::expected<void, std::string> save_queue(const StoreState& store) {
  return write_state_file(store.data / "queue.json", rec::to_pretty(store.queue));
}

void save_activity(const fs::path& target, const std::deque<ActivityItem>& activity) {
  write_state_file(target, rec::to_pretty(activity));
}

void save_seen(const fs::path& target, const std::deque<std::string>& seen_order) {
  write_state_file(target, rec::to_pretty(seen_order));
}

void save_skipped(const fs::path& target, const std::deque<SkippedItem>& skipped) {
  write_state_file(target, rec::to_pretty(skipped));
}

std::expected<fs::path, std::string> unlinked_data_folder(const fs::path& data, std::string_view name) {
  fs::path folder = data / std::string(name);
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return folder;
  if (::unlink(folder.c_str()) != 0) {
    std::string error = system_error();
    log::to("store").error("symbolic link in place of a folder of the data folder not removed ({}): {}", error, name);
    return std::unexpected(error);
  }
  log::to("store").warn("symbolic link in place of a folder of the data folder removed: {}", name);
  return folder;
}

bool is_document_copy_name(std::string_view name) {
  return name.size() == 68 && name.ends_with(".pdf") && std::all_of(name.begin(), name.begin() + 64, is_lower_hex);
}

bool is_work_file_name(std::string_view name) {
  if (name.size() != 40 || !(name.ends_with(".pdf") || name.ends_with(".txt"))) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? name[i] != '-' : !is_lower_hex(name[i])) return false;
  }
  return true;
}

std::optional<fs::path> outbox_copy_path(const fs::path& data, std::string_view file) {
  return plain_name_in(data / "outbox", file);
}

std::optional<fs::path> plain_name_in(const fs::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  return folder / std::string(name);
}

}  // namespace brelvano
