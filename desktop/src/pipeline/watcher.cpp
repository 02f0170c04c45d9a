// Seam: the intake issue brings the watch loop and the notifier.
#include "pipeline/watcher.hpp"

namespace brelvano {

std::shared_ptr<FolderWatcher> start_folder_watcher(std::shared_ptr<Core>) { return std::make_shared<FolderWatcher>(); }

void restart_watcher(Core&) {}

void rewatch_if_changed(Core&) {}

}  // namespace brelvano
