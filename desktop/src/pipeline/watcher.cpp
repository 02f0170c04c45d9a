#include "pipeline/watcher.hpp"

namespace brelvano {

void restart_watcher(Core&) {}

}  // namespace brelvano
