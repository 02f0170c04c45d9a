// A documents reading of a 60-row order window over the stand-in bridge at zero
// delay, as the reader serves a ReadDocuments request (two reads, the pause on
// virtual time): the first one, with the window not yet known, beside a repeated one
// of the same unchanged window. Each reports its bridge calls.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "standin.hpp"
#include "window_auftrag/reader_answers.hpp"

namespace {

using namespace brelvano;
using namespace std::chrono_literals;
using bridge_standin::StandIn;
using bridge_standin::VirtualClock;

std::string sixty_row_window() {
  std::ifstream in(std::string(BRELVANO_BRIDGE_FIXTURES) + "/order-window.json");
  std::stringstream text;
  text << in.rdbuf();
  auto fixture = nlohmann::json::parse(text.str());
  auto& rows = fixture["windows"][0]["panels"][1]["children"][0]["table"]["rows"];
  for (int r = static_cast<int>(rows.size()); r < 60; ++r)
    rows.push_back({false, "Rechnung", "R-2025-" + std::to_string(r), "Dokument " + std::to_string(r), "05.02.2025",
                    "anna", "ja"});
  return fixture.dump();
}

// The stand-in behind the entry points and what the reader thread would own.
struct Served {
  VirtualClock clock;
  std::shared_ptr<StandIn> standin;
  std::unique_ptr<ReaderContext> reader;

  explicit Served(const std::string& fixture) {
    standin = *StandIn::parse(fixture, clock.time());
    bridge_standin::install(standin);
    reader = std::make_unique<ReaderContext>(
        bridge_standin::entry_points(), std::make_shared<bridge_standin::FixtureWindowSystem>(standin),
        [this] { return clock.now(); }, [this](Clock::Duration pause) { clock.advance(pause); });
  }
  ~Served() {
    reader.reset();
    bridge_standin::install(nullptr);
  }

  std::uint64_t read() {
    auto before = standin->calls();
    auto answer = answer_read_documents(*reader, 150ms, false);
    if (!answer || answer->documents.size() != 60) throw std::runtime_error("the reading failed");
    return standin->calls() - before;
  }
};

void first_reading(benchmark::State& state) {
  std::string fixture = sixty_row_window();
  std::uint64_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto served = std::make_unique<Served>(fixture);
    state.ResumeTiming();
    calls = served->read();
    state.PauseTiming();
    served.reset();
    state.ResumeTiming();
  }
  state.counters["bridge_calls"] = static_cast<double>(calls);
}

void repeated_reading(benchmark::State& state) {
  Served served(sixty_row_window());
  served.read();
  served.clock.advance(2s);
  served.read();  // the second scan confirms the cached subtrees
  std::uint64_t calls = 0;
  for (auto _ : state) {
    served.clock.advance(2s);
    calls = served.read();
  }
  state.counters["bridge_calls"] = static_cast<double>(calls);
}

}  // namespace

BENCHMARK(first_reading)->Unit(benchmark::kMillisecond);
BENCHMARK(repeated_reading)->Unit(benchmark::kMillisecond);
