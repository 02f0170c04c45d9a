// Seam: the upload queue's issue brings the loop.
#include "pipeline/queue.hpp"

namespace brelvano {

Task<> upload_queue_loop(std::shared_ptr<Core>) { co_return; }

}  // namespace brelvano
