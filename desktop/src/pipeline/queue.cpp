#include "pipeline/queue.hpp"

#include "app/core.hpp"
#include "app/lists.hpp"
#include "app/snapshot.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace brelvano {

ActivityItem queued_activity(const QueueItem& item) {
  ActivityItem activity;
  activity.id = item.id;
  activity.at = item.detected_at;
  activity.file_name = item.file_name;
  activity.status = TransferStatus::queued;
  activity.message = std::string(QUEUED_MESSAGE);
  return activity;
}

void enqueue_document(Core& core, const std::string& sha256, const DocumentDetails& details,
                      const std::string& outbox_file) {
  QueueItem item;
  item.id = new_uuid();
  item.sha256 = sha256;
  item.file_name = details.file_name;
  item.origin = std::string(rec::word(details.origin));
  item.detected_at = format_rfc3339(core.clock->now_ms());
  item.file = outbox_file;
  item.folder = details.folder;
  item.file_time = details.file_time;
  item.window_auftrag = details.window_auftrag;
  ActivityItem activity = queued_activity(item);
  {
    auto state = core.state.lock();
    if (state->seen.contains(sha256)) return;
    mark_seen(*state, sha256);
    state->queue.push_back(std::move(item));
    save_queue(*state);
  }
  record_activity(core, activity);
  core.queue_wake.raise();
  publish_state(core);
}

// Seam: the upload queue's issue brings the loop.
Task<> upload_queue_loop(std::shared_ptr<Core>) { co_return; }

}  // namespace brelvano
