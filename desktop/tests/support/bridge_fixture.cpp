#include "support/bridge_fixture.hpp"

#include <stdexcept>

#include "support/test_support.hpp"

namespace brelvano::testing {

nlohmann::json bridge_fixture(std::string_view name) {
  return nlohmann::json::parse(read_file(std::filesystem::path(BRELVANO_BRIDGE_FIXTURES) / (std::string(name) + ".json")));
}

StandInReader::StandInReader(const nlohmann::json& fixture) {
  auto loaded = bridge_standin::StandIn::parse(fixture.dump(), clock_.time());
  if (!loaded) throw std::runtime_error(loaded.error());
  standin_ = *loaded;
  bridge_standin::install(standin_);
  reader_ = std::make_unique<ReaderContext>(
      bridge_standin::entry_points(), std::make_shared<bridge_standin::FixtureWindowSystem>(standin_),
      [this] { return clock_.now(); }, [this](Clock::Duration pause) { clock_.advance(pause); });
}

StandInReader::~StandInReader() {
  reader_.reset();
  bridge_standin::install(nullptr);
}

}  // namespace brelvano::testing
