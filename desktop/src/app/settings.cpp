/*
 * Persists the settings record and keeps its per-folder counters: save_settings writes the whole
 * record pretty-printed into settings.json in the data folder, and describe_change renders a
 * Change as text.
 */
#include "app/settings.hpp"

#include <fmt/format.h>

#include "app/store.hpp"

namespace brelvano {

void save_settings(const StoreState& store) {
  write_state_file(store.data / "settings.json", rec::to_pretty(store.settings));
}

void count_folder_seen(Settings& settings, const std::optional<std::string>& folder) {
  // With no folder nothing is counted; operator[] creates a zeroed FolderStats for a new path, so
  // a first call leaves it at one.
  if (folder) ++settings.folder_stats[*folder].seen;
}

void count_folder_recognized(Settings& settings, const std::optional<std::string>& folder) {
  if (folder) ++settings.folder_stats[*folder].recognized;
}

std::string describe_change(const Change& change) {
  return fmt::format("Change {{ created_file: {}, added_line: {}, appended: {}, added_magnifier: {} }}",
                     change.created_file, change.added_line, change.appended, change.added_magnifier);
}

}  // namespace brelvano
