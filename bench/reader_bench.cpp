// A documents reading of a 60-row order window over the stand-in bridge at zero
// delay, as the reader serves a ReadDocuments request (two reads, the pause on
// virtual time): the first one, with the window not yet known, beside a repeated one
// of the same unchanged window. Each reports its bridge calls.
#include <benchmark/benchmark.h>

#include "support/bridge_fixture.hpp"

namespace {

using namespace brelvano;
using namespace std::chrono_literals;
using testing::StandInReader;

nlohmann::json sixty_row_window() {
  auto fixture = testing::bridge_fixture();
  auto& rows = fixture["windows"][0]["panels"][1]["children"][0]["table"]["rows"];
  for (int r = static_cast<int>(rows.size()); r < 60; ++r)
    rows.push_back({false, "Rechnung", "R-2025-" + std::to_string(r), "Dokument " + std::to_string(r), "05.02.2025",
                    "anna", "ja"});
  return fixture;
}

std::uint64_t read(StandInReader& served) {
  auto before = served.standin().calls();
  auto answer = answer_read_documents(served.reader(), 150ms, false);
  if (!answer || answer->documents.size() != 60) throw std::runtime_error("the reading failed");
  return served.standin().calls() - before;
}

void first_reading(benchmark::State& state) {
  auto fixture = sixty_row_window();
  std::uint64_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto served = std::make_unique<StandInReader>(fixture);
    state.ResumeTiming();
    calls = read(*served);
    state.PauseTiming();
    served.reset();
    state.ResumeTiming();
  }
  state.counters["bridge_calls"] = static_cast<double>(calls);
}

void repeated_reading(benchmark::State& state) {
  StandInReader served(sixty_row_window());
  read(served);
  served.clock().advance(2s);
  read(served);  // the second scan confirms the cached subtrees
  std::uint64_t calls = 0;
  for (auto _ : state) {
    served.clock().advance(2s);
    calls = read(served);
  }
  state.counters["bridge_calls"] = static_cast<double>(calls);
}

}  // namespace

BENCHMARK(first_reading)->Unit(benchmark::kMillisecond);
BENCHMARK(repeated_reading)->Unit(benchmark::kMillisecond);
