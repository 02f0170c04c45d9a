#include "app/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/lists.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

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

// Outbox copies that no queued item names. With queue.json unreadable they are all
// that is left of documents that were queued: kept, and said so. Otherwise a run
// ended after their item left the queue and before the copy went: removed.
void tidy_outbox(const StoreState& store, bool queue_lost) {
  std::error_code ec;
  std::size_t orphans = 0;
  for (const auto& entry : fs::directory_iterator(store.data / "outbox", ec)) {
    std::string name = entry.path().filename().string();
    bool named = std::any_of(store.queue.begin(), store.queue.end(), [&](const QueueItem& q) { return q.file == name; });
    if (named) continue;
    ++orphans;
    std::error_code ignored;
    if (!queue_lost && !entry.is_directory(ignored)) fs::remove(entry.path(), ignored);
  }
  if (queue_lost && orphans > 0)
    log::to("store").error("queue.json was unreadable: {} documents in the outbox are no longer queued", orphans);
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
  fs::create_directories(data / "outbox", ec);

  StoreState store;
  store.seen_order = load_state_file<std::deque<std::string>>(data / "seen.json");
  store.seen.reserve(store.seen_order.size());
  for (const auto& text : store.seen_order) ++store.seen[text];
  store.data = data;
  store.settings = load_state_file<Settings>(data / "settings.json");
  bool queue_lost = false;
  store.queue = load_state_file<std::vector<QueueItem>>(data / "queue.json", {}, &queue_lost);
  // Older files named the copy by its full path; the name inside "outbox" is what counts.
  for (auto& item : store.queue) {
    fs::path named(item.file);
    if (named.is_absolute() && named.parent_path() == data / "outbox") item.file = named.filename().string();
  }
  store.activity = load_state_file<std::deque<ActivityItem>>(data / "activity.json");
  store.skipped = load_state_file<std::deque<SkippedItem>>(data / "skipped.json");
  tidy_outbox(store, queue_lost);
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
