// Seam: the requests come with the order-window reader.
#include "window_auftrag/reader_requests.hpp"

namespace brelvano {

Task<bool> ask_window_reachable(std::shared_ptr<WindowReaderState>) { co_return false; }

}  // namespace brelvano
