// Seam: the reader thread comes with the order-window reader.
#include "window_auftrag/reader.hpp"

namespace brelvano {

void ensure_reader(WindowReaderState&, const std::optional<std::string>&) {}

void forget_reader(WindowReaderState&) {}

}  // namespace brelvano
