// The upload queue: documents accepted for upload wait in queue.json, their copies
// in the folder "outbox".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/records.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;
class AppHandle;

inline constexpr std::string_view QUEUED_MESSAGE = "Wird übertragen.";
inline constexpr std::string_view WAITING_FOR_CONNECTION = "Wartet auf die Internetverbindung.";
inline constexpr std::string_view FILE_GONE_MESSAGE = "Die Datei ist nicht mehr vorhanden.";

// Seconds to wait after the n-th postponement (the last one repeats).
inline constexpr std::array<std::int64_t, 8> RETRY_DELAYS{15, 30, 60, 120, 300, 600, 1800, 3600};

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

// The activity entry of a handled document, stamped now.
ActivityItem transfer_activity(Core& core, const QueueItem& item, TransferStatus status, std::string message,
                               std::optional<Trip> trip, std::optional<std::string> draft_id);

// The activity text when the service sends none (statuses created to failed).
std::string_view default_status_message(TransferStatus status);

// Names a document in log lines.
std::string short_sha(std::string_view sha256);

// The toast text after a transfer; none for statuses that show nothing.
std::optional<std::string> transfer_toast_text(TransferStatus status, const std::optional<Trip>& trip);

// Shows the toast after a transfer and waits for the notification server. Blocks:
// call it from the blocking pool or a thread of its own, never the UI thread.
void notify_transfer(Core& core, TransferStatus status, const std::optional<Trip>& trip);

// Shows the main window and, when it does not have the focus, asks for the user's
// attention. UI thread.
void bring_main_window_forward(AppHandle& app);

// The task that serves the queue for the life of the process; never returns.
Task<> upload_queue_loop(std::shared_ptr<Core> core);

// Queues an accepted document whose copy lies in the outbox as `outbox_file`, marks it
// as handled once queue.json holds it, then records its activity, wakes the upload
// queue and publishes the state. A document already queued or handled (another intake
// of the same bytes came first) is not queued again. The error: queue.json could not
// be written; the document is then neither queued nor handled, and its copy is gone.
std::expected<void, std::string> enqueue_document(Core& core, const std::string& sha256,
                                                  const DocumentDetails& details, const std::string& outbox_file);

}  // namespace brelvano
