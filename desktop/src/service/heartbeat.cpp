// Seam: the service connection's issue brings the heartbeat.
#include "service/heartbeat.hpp"

namespace brelvano {

Task<> heartbeat_loop(std::shared_ptr<Core>) { co_return; }

}  // namespace brelvano
