// The cost of the largest state file and of one UI snapshot.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/core.hpp"
#include "app/snapshot.hpp"
#include "support/sha256.hpp"
#include "support/test_support.hpp"

namespace {

using namespace brelvano;
namespace fs = std::filesystem;

// seen.json at its bound: serialising 5,000 hashes, one write, the file's and the
// folder's flush and the rename.
void SeenFileAtItsBound(benchmark::State& state) {
  brelvano::testing::TempDir dir;
  std::deque<std::string> seen;
  for (int i = 0; i < 5000; ++i) seen.push_back(sha256_hex(std::to_string(i)));
  for (auto _ : state) save_seen(dir / "seen.json", seen);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(dir / "seen.json")));
}
BENCHMARK(SeenFileAtItsBound)->Unit(benchmark::kMillisecond);

// The same without the disk: what the JSON text alone costs.
void SeenTextOnly(benchmark::State& state) {
  std::deque<std::string> seen;
  for (int i = 0; i < 5000; ++i) seen.push_back(sha256_hex(std::to_string(i)));
  for (auto _ : state) benchmark::DoNotOptimize(rec::to_pretty(seen));
}
BENCHMARK(SeenTextOnly)->Unit(benchmark::kMicrosecond);

// Building and serialising the snapshot of a paired program with a queue and activity.
void BuildAndSerializeAppState(benchmark::State& state) {
  brelvano::testing::TempDir dir;
  brelvano::testing::ScopedEnv home("HOME", dir.path().string());
  brelvano::testing::TestCore t(dir / "data");
  t.pair();
  t.core->state.with([](StoreState& s) {
    s.settings.agency = Agency{"Reisebüro Sonne", "sonne", "https://x/logo.png", "info@sonne.de"};
    s.settings.watch_folders = {"/srv/a", "/srv/b"};
    s.queue.resize(20);
  });
  for (auto _ : state) benchmark::DoNotOptimize(serialize_app_state(build_app_state(*t.core)));
}
BENCHMARK(BuildAndSerializeAppState)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A fixed number of writes, for counting the system calls of one (bench/store-syscalls).
void SeenFileHundredWrites(benchmark::State& state) {
  brelvano::testing::TempDir dir;
  std::deque<std::string> seen;
  for (int i = 0; i < 5000; ++i) seen.push_back(sha256_hex(std::to_string(i)));
  for (auto _ : state) save_seen(dir / "seen.json", seen);
}
BENCHMARK(SeenFileHundredWrites)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
