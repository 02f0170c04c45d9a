// The cost of the largest state file and of one UI snapshot.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <stdlib.h>

#include "app/core.hpp"
#include "app/snapshot.hpp"
#include "support/sha256.hpp"

namespace {

using namespace brelvano;
namespace fs = std::filesystem;

class NullApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  std::expected<void, std::string> run_on_main_thread(std::function<void()>) override { return {}; }
};

class NoStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
    return std::optional<std::string>();
  }
  std::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> remove(std::string_view, std::string_view) override { return {}; }
};

fs::path temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "brelvano-bench-XXXXXX").string();
  return fs::path(::mkdtemp(pattern.data()));
}

// seen.json at its bound: serialising 5,000 hashes, one write, the file's and the
// folder's flush and the rename.
void SeenFileAtItsBound(benchmark::State& state) {
  auto dir = temp_folder();
  std::deque<std::string> seen;
  for (int i = 0; i < 5000; ++i) seen.push_back(sha256_hex(std::to_string(i)));
  for (auto _ : state) save_seen(dir / "seen.json", seen);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(dir / "seen.json")));
  fs::remove_all(dir);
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
  auto dir = temp_folder();
  ::setenv("HOME", dir.c_str(), 1);
  auto runtime = std::make_shared<Runtime>(1, 1);
  auto core = create_core({std::make_shared<NullApp>(), runtime, std::make_shared<NoStore>()}, dir / "data");
  set_device_token(*core, "token");
  core->state.with([](StoreState& s) {
    s.settings.agency = Agency{"Reisebüro Sonne", "sonne", "https://x/logo.png", "info@sonne.de"};
    s.settings.watch_folders = {"/srv/a", "/srv/b"};
    s.queue.resize(20);
  });
  for (auto _ : state) benchmark::DoNotOptimize(serialize_app_state(build_app_state(*core)));
  runtime->stop();
  fs::remove_all(dir);
}
BENCHMARK(BuildAndSerializeAppState)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A fixed number of writes, for counting the system calls of one (bench/store-syscalls).
void SeenFileHundredWrites(benchmark::State& state) {
  auto dir = temp_folder();
  std::deque<std::string> seen;
  for (int i = 0; i < 5000; ++i) seen.push_back(sha256_hex(std::to_string(i)));
  for (auto _ : state) save_seen(dir / "seen.json", seen);
  fs::remove_all(dir);
}
BENCHMARK(SeenFileHundredWrites)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
