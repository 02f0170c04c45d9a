// The upload queue against the loopback service, each figure beside its reference in
// one run:
//   500 one-page documents through the queue   beside the same 500 uploads sent one
//                                              after the other by hand (the service's
//                                              answer time with no queue around it)
//   resident memory while the queue serves     at 1,000, 5,000 and 10,000 queued items
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/core.hpp"
#include "app/store.hpp"
#include "pipeline/queue.hpp"
#include "service/upload.hpp"
#include "support/sha256.hpp"
#include "support/test_support.hpp"
#include "support/time.hpp"
#include "test_service.hpp"

namespace {

using namespace brelvano;
using brelvano::testing::TempDir;
using brelvano::testing::TestCore;
using brelvano::testing::TestService;
namespace fs = std::filesystem;

std::string document_bytes(std::size_t i) {
  std::string bytes = fmt::format("%PDF-1.4\n% Dokument {}\n", i);
  bytes.resize(40 * 1024, ' ');  // about the size of a one-page booking confirmation
  return bytes;
}

// `count` documents in the outbox and in queue.json, as the intake leaves them.
std::vector<std::string> fill_queue(const fs::path& data, std::size_t count) {
  fs::create_directories(data / "outbox");
  StoreState store;
  store.data = data;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::string bytes = document_bytes(i);
    QueueItem item;
    item.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    item.sha256 = sha256_hex(bytes);
    item.file_name = fmt::format("Reise-{}.pdf", i);
    item.origin = "downloads";
    item.detected_at = "2026-12-14T09:00:00Z";
    item.file = item.sha256 + ".pdf";
    item.file_time = static_cast<std::int64_t>(i);
    std::ofstream(data / "outbox" / item.file, std::ios::binary) << bytes;
    keys.push_back(item.sha256);
    store.queue.push_back(std::move(item));
  }
  save_queue(store);
  return keys;
}

std::size_t received(TestService& service) {
  return service.with_state([](brelvano::testing::ServiceState& s) { return s.documents.size(); });
}

std::uint64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Mean time from one upload's arrival at the service to the next one's.
double mean_gap_ms(TestService& service) {
  auto requests = service.requests("POST", brelvano::testing::api("/documents"));
  if (requests.size() < 2) return 0;
  auto total = requests.back().received - requests.front().received;
  return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(requests.size() - 1);
}

struct Setup {
  TempDir dir;
  TestService service;
  brelvano::testing::ScopedEnv api{"BRELVANO_CONNECT_API", service.base_url()};
  brelvano::testing::ScopedEnv no_proxy{"no_proxy", "127.0.0.1,localhost"};
  std::unique_ptr<TestCore> test;

  void start(std::size_t documents) {
    fill_queue(dir / "data", documents);
    test = std::make_unique<TestCore>(dir / "data");
    test->pair(service.issue_token());
    // No toasts and no window: the figure is the queue's own.
    test->core->state.lock()->settings.notifications = false;
    test->core->state.lock()->settings.onboarded = false;
  }
};

Task<> upload_all(std::shared_ptr<Core> core, std::vector<QueueItem> items, std::string token) {
  for (auto& item : items) {
    UploadRequest upload;
    upload.path = core->data_dir / "outbox" / item.file;
    upload.sha256 = item.sha256;
    upload.file_name = item.file_name;
    upload.source = item.origin;
    upload.detected_at = item.detected_at;
    auto answer = co_await upload_document(core, token, std::move(upload));
    benchmark::DoNotOptimize(answer);
  }
}

void BM_FiveHundredUploads_ByHand(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup setup;
    setup.start(500);
    auto items = setup.test->core->state.lock()->queue;
    auto token = *device_token(*setup.test->core);
    state.ResumeTiming();
    setup.test->run(upload_all(setup.test->core, std::move(items), token));
    state.PauseTiming();
    state.counters["documents_per_s"] = benchmark::Counter(500, benchmark::Counter::kIsRate);
    state.counters["gap_ms"] = mean_gap_ms(setup.service);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FiveHundredUploads_ByHand)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FiveHundredUploads_Queue(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup setup;
    setup.start(500);
    state.ResumeTiming();
    setup.test->runtime->spawn("upload queue", upload_queue_loop(setup.test->core));
    while (received(setup.service) < 500 || !setup.test->core->state.lock()->queue.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.PauseTiming();
    state.counters["documents_per_s"] = benchmark::Counter(500, benchmark::Counter::kIsRate);
    state.counters["gap_ms"] = mean_gap_ms(setup.service);
    setup.test->runtime->stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FiveHundredUploads_Queue)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory while the queue serves 100 documents of a queue of the given length.
void BM_QueueMemory(benchmark::State& state) {
  auto queued = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Setup setup;
    setup.start(queued);
    std::uint64_t before = resident_kib();
    setup.test->runtime->spawn("upload queue", upload_queue_loop(setup.test->core));
    std::uint64_t peak = before;
    while (received(setup.service) < 100) {
      // What the stand-ins keep (the service's request log, the fake shell's events)
      // is not the program's.
      setup.service.clear_log();
      setup.test->app->clear_events();
      peak = std::max(peak, resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    setup.test->runtime->stop();
    state.counters["rss_mib"] = static_cast<double>(resident_kib()) / 1024.0;
    state.counters["growth_while_serving_kib"] = static_cast<double>(peak - before);
  }
}
BENCHMARK(BM_QueueMemory)->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
