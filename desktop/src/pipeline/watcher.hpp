// The folder watcher's handle as the rest of the program sees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace brelvano {

struct Core;

struct FolderWatcher {
  // Files seen but not yet settled; a non-zero count keeps the updater waiting.
  std::atomic<std::size_t> pending_files{0};
};

// Starts the watch loop and returns the watcher, watching nothing yet: setup keeps it
// in Core::watcher and then calls restart_watcher.
std::shared_ptr<FolderWatcher> start_folder_watcher(std::shared_ptr<Core> core);

// Makes the watcher watch exactly the folders the settings ask for now; does
// nothing before the watcher is set up.
void restart_watcher(Core& core);

// Watches again when the active folders that exist now differ from those watched.
void rewatch_if_changed(Core& core);

}  // namespace brelvano
