#include "window_auftrag/bridge_switch.hpp"

namespace brelvano {

Task<> sync_access_bridge(std::shared_ptr<Core>) { co_return; }

}  // namespace brelvano
