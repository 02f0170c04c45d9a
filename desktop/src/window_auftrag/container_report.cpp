/*
 * Turns a container reading into the compact JSON report body.
 */
#include "window_auftrag/container_report.hpp"

namespace brelvano {

std::string serialize_container_rows(const ContainerSnapshot& snapshot) { return rec::to_compact(snapshot); }

}  // namespace brelvano
