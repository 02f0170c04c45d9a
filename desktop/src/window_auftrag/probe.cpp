// Seam: the probe comes with the order-window integration.
#include "window_auftrag/probe.hpp"

namespace brelvano {

int run_probe(const std::filesystem::path&, const std::vector<std::string>&) { return 1; }

}  // namespace brelvano
