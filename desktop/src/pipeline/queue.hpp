// The upload queue: documents accepted for upload wait in queue.json, their copies
// in the folder "outbox".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/records.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

inline constexpr std::string_view QUEUED_MESSAGE = "Wird übertragen.";

// What the intake knows of an accepted document besides its key.
struct DocumentDetails {
  std::string file_name;
  std::optional<std::string> folder;  // the watched folder's path text
  std::optional<std::string> window_auftrag;
  std::int64_t file_time = 0;  // last write, ms since the Unix epoch
  FolderOrigin origin = FolderOrigin::watched_folder;
};

// The activity entry of a document waiting in the queue.
ActivityItem queued_activity(const QueueItem& item);

// Queues an accepted document whose copy lies in the outbox as `outbox_file`, then
// records its activity, wakes the upload queue and publishes the state. A document
// already handled (another intake of the same bytes came first) is not queued again.
void enqueue_document(Core& core, const std::string& sha256, const DocumentDetails& details,
                      const std::string& outbox_file);

// Started once at setup; uploads the queued documents until the process ends.
Task<> upload_queue_loop(std::shared_ptr<Core> core);

}  // namespace brelvano
