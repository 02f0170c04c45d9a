// Seam: the dock's issue brings the task.
#include "dock/dock_task.hpp"

namespace brelvano {

Task<> run_dock(std::shared_ptr<Core>) { co_return; }

}  // namespace brelvano
