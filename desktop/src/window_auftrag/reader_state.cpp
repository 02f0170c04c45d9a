#include "window_auftrag/reader_state.hpp"

namespace brelvano {

std::shared_ptr<WindowReaderState> new_window_reader_state() { return std::make_shared<WindowReaderState>(); }

}  // namespace brelvano
