// The order-window reader over the stand-in bridge, driven from the test's own
// thread on virtual time: what the reader thread owns, without the thread.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "standin.hpp"
#include "window_auftrag/reader_answers.hpp"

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

}  // namespace brelvano::testing
