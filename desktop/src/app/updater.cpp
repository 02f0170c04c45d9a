// Seam: the updater's issue brings the loop.
#include "app/updater.hpp"

namespace brelvano {

Task<> updater_loop(std::shared_ptr<Core>) { co_return; }

}  // namespace brelvano
