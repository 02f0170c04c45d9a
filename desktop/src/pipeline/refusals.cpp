/*
 * Builds refusal entries and keeps the refusal list in core.state. Each change is written to
 * skipped.json while the state lock is held, and the event is sent after the lock is released.
 */
#include "pipeline/refusals.hpp"

#include "app/core.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace brelvano {

SkippedItem new_skipped_item(SkipReason reason, std::optional<PaperworkKind> kind, std::optional<std::string> place,
                             const std::string& file_name, FolderOrigin origin) {
  // Other reasons, and every origin but the myJACK temp folder, store no name.
  bool keeps_name = origin == FolderOrigin::myjack_temp &&
                    (reason == SkipReason::not_travel || reason == SkipReason::other_agency ||
                     reason == SkipReason::unreadable);
  return {new_uuid(), format_rfc3339(now_ms()), reason, kind, std::move(place),
          keeps_name ? std::optional<std::string>(file_name) : std::nullopt};
}

void add_skipped_item(Core& core, const SkippedItem& item) {
  {
    auto state = core.state.lock();
    auto& skipped = state->skipped;
    skipped.push_front(item);
    // New entries go to the front, so cutting the back drops the oldest.
    if (skipped.size() > SKIPPED_LIMIT) skipped.resize(SKIPPED_LIMIT);
    save_skipped(state->data / "skipped.json", skipped);
  }
  core.app->emit("skipped", rec::to_compact(item));
}

void remove_skipped_item(Core& core, const std::string& id) {
  std::optional<std::deque<SkippedItem>> left;
  {
    auto state = core.state.lock();
    auto& skipped = state->skipped;
    // When no entry has this id, the function returns before writing the file or sending the
    // event.
    if (std::erase_if(skipped, [&](const SkippedItem& entry) { return entry.id == id; }) == 0) return;
    save_skipped(state->data / "skipped.json", skipped);
    // The list is copied under the lock, so the event can be sent without holding it.
    left = skipped;
  }
  core.app->emit("skipped", rec::to_compact(*left));
}

}  // namespace brelvano
