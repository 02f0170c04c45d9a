// The state files in the app data folder: loading them at start, the write rule
// every state file goes through, and the writers of the four lists.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include "app/records.hpp"
#include "app/settings.hpp"
#include "support/json_record.hpp"

namespace brelvano {

inline constexpr std::size_t ACTIVITY_LIMIT = 50;
inline constexpr std::size_t SKIPPED_LIMIT = 20;
inline constexpr std::size_t SEEN_LIMIT = 5000;

// The data under the main lock.
struct StoreState {
  std::filesystem::path data;
  Settings settings;
  std::vector<QueueItem> queue;
  std::deque<ActivityItem> activity;  // newest first
  std::deque<SkippedItem> skipped;    // newest first
  std::deque<std::string> seen_order;  // oldest first
  // The same texts for look-up, each with the number of its copies in seen_order.
  std::unordered_map<std::string, std::uint32_t> seen;
};

// Creates the data folder (0700) and "outbox", and reads every state file; a file
// that cannot be read or parsed is moved aside as "<name>.json.bad" and its part
// starts empty. What a run that ended half way, or an unreadable queue.json, left is
// put right: a queued document missing from the seen documents is noted as seen, and
// an outbox copy no queued item names is queued again when its document counts as
// handled and was not uploaded, and removed otherwise.
StoreState load_store(const std::filesystem::path& data);

// The data folder's folder `name`. A symbolic link in its place is never followed:
// the link itself is removed, with a warning, so that the folder is made afresh where
// it is needed and nothing is written or deleted through the link. The error: the
// link is still there.
std::expected<std::filesystem::path, std::string> unlinked_data_folder(const std::filesystem::path& data,
                                                                       std::string_view name);

// The names the program gives its copies, the only ones its tidying deletes: a
// document's key with ".pdf" (outbox, booking), and a UUID with ".pdf" or ".txt"
// (the work copies and the text read from them).
bool is_document_copy_name(std::string_view name);
bool is_work_file_name(std::string_view name);

// Writes `text` whole to `temporary` (created afresh with `mode`, never through a
// link), flushes it, renames it over `target` and flushes the folder.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                              std::string_view text, mode_t mode = 0600);

// The write rule: "<name>.json.tmp" written whole, flushed, renamed over the file,
// the folder flushed. A failure is logged, leaves the old file and is returned for
// callers whose next step depends on the write.
std::expected<void, std::string> write_state_file(const std::filesystem::path& target, std::string_view text);

// Renames "<name>.json" to "<name>.json.bad", replacing an older one.
std::expected<void, std::string> quarantine_file(const std::filesystem::path& file);

std::expected<void, std::string> save_queue(const StoreState& store);
void save_activity(const std::filesystem::path& target, const std::deque<ActivityItem>& activity);
void save_seen(const std::filesystem::path& target, const std::deque<std::string>& seen_order);
void save_skipped(const std::filesystem::path& target, const std::deque<SkippedItem>& skipped);

// The queued copy a queue item names: only a plain file name inside "outbox" counts.
std::optional<std::filesystem::path> outbox_copy_path(const std::filesystem::path& data, std::string_view file);

// `name` inside `folder` when it is a plain file name: names read from state files
// must not lead out of the folder.
std::optional<std::filesystem::path> plain_name_in(const std::filesystem::path& folder, std::string_view name);

// Reads a state file's bytes: none when it is missing; an error text when it exists
// but cannot be read.
std::expected<std::optional<std::string>, std::string> read_state_bytes(const std::filesystem::path& file);

// Logs "{name} unreadable ({why}), starting fresh" and moves the file aside.
void quarantine_unreadable(const std::filesystem::path& file, std::string_view why);

// Logs each field of the file that was left out because it could not be read.
void log_dropped_fields(const std::filesystem::path& file, const std::vector<std::string>& dropped);

// Loads one state file as T; T{} (or `fallback`) when it is missing or unusable.
template <class T>
T load_state_file(const std::filesystem::path& file, T fallback = T{}, bool* quarantined = nullptr) {
  auto bytes = read_state_bytes(file);
  if (!bytes) {
    quarantine_unreadable(file, bytes.error());
  } else if (*bytes) {
    std::vector<std::string> dropped;
    auto parsed = rec::parse<T>(**bytes, &dropped);
    if (parsed) {
      log_dropped_fields(file, dropped);
      return std::move(*parsed);
    }
    quarantine_unreadable(file, parsed.error());
  } else {
    return fallback;
  }
  if (quarantined) *quarantined = true;
  return fallback;
}

}  // namespace brelvano
