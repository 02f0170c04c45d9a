// The stand-in bridge for tests of the order-window reader: driven from the test's
// own thread on virtual time (what the reader thread owns, without the thread), or
// installed as the bridge library a real reader thread finds and loads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "standin.hpp"
#include "support/test_support.hpp"
#include "window_auftrag/reader_answers.hpp"
#include "window_auftrag/window_system.hpp"

namespace brelvano::testing {

// A fixture of testing/bridge/fixtures as JSON, for a test to change.
nlohmann::json bridge_fixture(std::string_view name = "order-window");

class StandInReader {
 public:
  explicit StandInReader(const nlohmann::json& fixture);
  ~StandInReader();

  bridge_standin::StandIn& standin() { return *standin_; }
  bridge_standin::VirtualClock& clock() { return clock_; }
  ReaderContext& reader() { return *reader_; }
  BridgeClient& client() { return reader_->client; }
  std::vector<WindowEntry>& windows() { return reader_->windows; }
  // Ends the reader as its thread does: its windows, then the client.
  void end_reader() { reader_.reset(); }

 private:
  bridge_standin::VirtualClock clock_;
  std::shared_ptr<bridge_standin::StandIn> standin_;
  std::unique_ptr<ReaderContext> reader_;
};

// The stand-in library as the bridge of Java runtimes in `root`/appdata/Bewotec/
// distributions, found through APPDATA (set for the object's life), serving the fixture
// it was last given at a time scale (that of the program clock of the test).
class StandInLibrary {
 public:
  StandInLibrary(const std::filesystem::path& root, double scale);

  const std::filesystem::path& distributions() const { return distributions_; }
  // Served by copies loaded from now on.
  void use_fixture(nlohmann::json fixture);
  // The library in <runtime>/bin; its path.
  std::filesystem::path install(const std::string& runtime_folder);
  std::filesystem::path install_broken(const std::string& runtime_folder);

  // The window functions of the stand-in inside a loaded copy, for the reader thread.
  static std::function<std::shared_ptr<WindowSystem>()> windows(const std::filesystem::path& library);
  // The stand-in inside a loaded copy, waited for (bounded) until the reader loads it.
  static std::shared_ptr<bridge_standin::StandIn> loaded(const std::filesystem::path& library);

 private:
  double scale_;
  std::filesystem::path fixture_file_;
  std::filesystem::path distributions_;
  ScopedEnv appdata_;
  ScopedEnv fixture_variable_;
};

}  // namespace brelvano::testing
