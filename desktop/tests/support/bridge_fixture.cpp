/*
 * Loads bridge fixtures as JSON and sets up two test harnesses around them. StandInReader parses a
 * fixture at the virtual clock's current time, installs the parsed object globally, and builds a
 * reader context whose now and pause callbacks read and advance that same clock, so a pause costs
 * no real time. StandInLibrary writes the fixture file with its time scale and points APPDATA and
 * the fixture variable at the test root for its lifetime. It also copies the built library into
 * runtime folders where a real reader finds it.
 */
#include "support/bridge_fixture.hpp"

#include <stdexcept>

#include "support/test_support.hpp"
#include "window_auftrag/bridge_library.hpp"

namespace brelvano::testing {

nlohmann::json bridge_fixture(std::string_view name) {
  // The name gets ".json" appended under the fixture directory, so "order-window" reads
  // order-window.json; malformed JSON makes nlohmann throw.
  return nlohmann::json::parse(read_file(std::filesystem::path(BRELVANO_BRIDGE_FIXTURES) / (std::string(name) + ".json")));
}

StandInReader::StandInReader(const nlohmann::json& fixture) {
  auto loaded = bridge_standin::StandIn::parse(fixture.dump(), clock_.time());
  // A parse failure surfaces as an exception carrying the parser's message.
  if (!loaded) throw std::runtime_error(loaded.error());
  standin_ = *loaded;
  bridge_standin::install(standin_);
  reader_ = std::make_unique<ReaderContext>(
      bridge_standin::entry_points(), std::make_shared<bridge_standin::FixtureWindowSystem>(standin_),
      [this] { return clock_.now(); }, [this](Clock::Duration pause) { clock_.advance(pause); });
}

StandInReader::~StandInReader() {
  // The reader is destroyed while the parsed object is still installed; clearing the installation
  // comes last.
  reader_.reset();
  bridge_standin::install(nullptr);
}

StandInLibrary::StandInLibrary(const std::filesystem::path& root, double scale)
    : scale_(scale),
      fixture_file_(root / "bridge-fixture.json"),
      distributions_(root / "appdata/Bewotec/distributions"),
      appdata_("APPDATA", (root / "appdata").string()),
      fixture_variable_(bridge_standin::FIXTURE_VARIABLE, fixture_file_.string()) {
  // The default fixture is written at once, so the file exists before any library copy is
  // installed.
  use_fixture(bridge_fixture());
}

void StandInLibrary::use_fixture(nlohmann::json fixture) {
  // Taken by value, so the caller's JSON gains no scale key; an existing scale is overwritten.
  fixture["scale"] = scale_;
  write_file(fixture_file_, fixture.dump());
}

std::filesystem::path StandInLibrary::install(const std::string& runtime_folder) {
  std::filesystem::path bin = distributions_ / runtime_folder / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::path library = bin / BRIDGE_LIBRARY_NAME;
  // copy_file with default options throws if the target already exists, so installing twice into
  // one runtime folder fails.
  std::filesystem::copy_file(BRELVANO_BRIDGE_LIBRARY, library);
  return library;
}

std::filesystem::path StandInLibrary::install_broken(const std::string& runtime_folder) {
  std::filesystem::path library = distributions_ / runtime_folder / "bin" / BRIDGE_LIBRARY_NAME;
  // The file holds plain text rather than a loadable library.
  write_file(library, "not a library");
  return library;
}

std::function<std::shared_ptr<WindowSystem>()> StandInLibrary::windows(const std::filesystem::path& library) {
  return [library] {
    // The inner lambda defers finding the object inside the loaded copy until the window system
    // asks for it, instead of at construction.
    return std::make_shared<bridge_standin::FixtureWindowSystem>(
        [library] { return bridge_standin::library_standin(library); });
  };
}

std::shared_ptr<bridge_standin::StandIn> StandInLibrary::loaded(const std::filesystem::path& library) {
  std::shared_ptr<bridge_standin::StandIn> found;
  // Each poll reassigns found, for up to five seconds, so the pointer returned is the one from the
  // last check.
  eventually([&] { return (found = bridge_standin::library_standin(library)) != nullptr; }, std::chrono::seconds(5));
  return found;
}

}  // namespace brelvano::testing
