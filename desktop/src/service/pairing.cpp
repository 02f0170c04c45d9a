// Seam: the pairing flow comes with the service connection.
#include "service/pairing.hpp"

namespace brelvano {

Task<std::expected<void, std::string>> pair_device(std::shared_ptr<Core>, std::string) {
  co_return std::unexpected(std::string("Die Verbindung mit Brelvano Online ist in dieser Version noch nicht möglich."));
}

}  // namespace brelvano
