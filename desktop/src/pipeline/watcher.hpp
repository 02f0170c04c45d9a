// The folder watcher's handle as the rest of the program sees it.
#pragma once

#include <atomic>
#include <cstddef>

namespace brelvano {

struct Core;

struct FolderWatcher {
  // Files seen but not yet settled; a non-zero count keeps the updater waiting.
  std::atomic<std::size_t> pending_files{0};
};

// Makes the watcher watch exactly the folders the settings ask for now; does
// nothing before the watcher is set up.
void restart_watcher(Core& core);

}  // namespace brelvano
