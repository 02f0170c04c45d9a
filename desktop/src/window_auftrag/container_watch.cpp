// Seam: the booking-program window issue brings the container watch.
#include "window_auftrag/container_watch.hpp"

namespace brelvano {

Task<> watch_containers(std::shared_ptr<Core>) { co_return; }

}  // namespace brelvano
