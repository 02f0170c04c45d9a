/*
 * Builds the service first, since members are made in declaration order, so the API variable can
 * take its URL before the home starts and pairs with a token the service issued.
 */
#include "served_home.hpp"

namespace brelvano::testing {

ServedHome::ServedHome(double clock_scale, bool watching)
    : api("BRELVANO_CONNECT_API", service.base_url()), home(clock_scale, watching) {
  home.pair(service.issue_token());
}

std::vector<std::string> ServedHome::received() {
  return service.with_state([](ServiceState& state) {
    std::vector<std::string> keys;
    for (const auto& document : state.documents) keys.push_back(document.sha256);
    return keys;
  });
}

}  // namespace brelvano::testing
