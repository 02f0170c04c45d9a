// The folder intake end to end, timed on this machine: a watched Downloads folder in a
// temporary home, the program's own text extraction, the store on disk.
//   BM_LastWriteToQueueItem   one one-page PDF: last write -> queue item, on the real
//                             clock, beside the settle rule itself (last write -> handed
//                             to the intake)
//   BM_TwoCheckSlots          one-page PDFs per second through the two check slots,
//                             beside two extractions at a time with nothing else
//   BM_ThousandAtOnce         1,000 PDFs at once: every one queued, refused or ignored
//                             as a duplicate, nothing left in the work folder
#include <benchmark/benchmark.h>

#include <set>
#include <thread>

#include "pipeline/watcher.hpp"
#include "support/log.hpp"
#include "support/test_support.hpp"
#include "support/watched_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelvano;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::BOOKING_PAGES;
using testing::WatchedHome;

const std::vector<std::string> PAYSLIP_PAGES{"Lohnabrechnung Mai 2024\nNetto: 2.100,00 EUR"};

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits (polling every millisecond) until the condition holds; the moment it did.
template <class F>
Steady::time_point when(F condition, std::chrono::seconds limit = 600s) {
  auto deadline = Steady::now() + limit;
  while (!condition()) {
    if (Steady::now() > deadline) throw std::runtime_error("timed out");
    std::this_thread::sleep_for(1ms);
  }
  return Steady::now();
}

std::size_t queued(WatchedHome& home) { return home.core->state.lock()->queue.size(); }

void BM_LastWriteToQueueItem(benchmark::State& state) {
  WatchedHome home(1.0);
  std::string base = testing::pdf_bytes(BOOKING_PAGES);
  int variant = 0;
  double settle = 0, intake = 0;
  for (auto _ : state) {
    std::string bytes = base + "%" + std::to_string(++variant) + "\n";
    auto before = queued(home);
    testing::write_file(home.downloads / ("Reise " + std::to_string(variant) + ".pdf"), bytes);
    auto written = Steady::now();
    auto handed = when([&] { return home.core->in_progress.load() > 0 || queued(home) > before; });
    auto done = when([&] { return queued(home) > before; });
    state.SetIterationTime(seconds(done - written));
    settle += seconds(handed - written);
    intake += seconds(done - handed);
    home.wait_idle();
  }
  auto runs = static_cast<double>(state.iterations());
  state.counters["settle_rule_s"] = settle / runs;
  state.counters["beyond_settle_ms"] = intake / runs * 1000;
}
BENCHMARK(BM_LastWriteToQueueItem)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// Distinct one-page bookings: the same page with a different trailing comment.
std::vector<std::string> bookings(int count) {
  std::string base = testing::pdf_bytes(BOOKING_PAGES);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(base + "%" + std::to_string(i) + "\n");
  return out;
}

void BM_TwoCheckSlots(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto documents = bookings(count);
  for (auto _ : state) {
    WatchedHome home(0.05);
    for (int i = 0; i < count; ++i) testing::write_file(home.staging / std::to_string(i), documents[i]);
    for (int i = 0; i < count; ++i)
      fs::rename(home.staging / std::to_string(i), home.downloads / ("Reise " + std::to_string(i) + ".pdf"));
    auto first = when([&] { return home.core->in_progress.load() > 0; });
    auto last = when([&] { return queued(home) == std::size_t(count); });
    state.SetIterationTime(seconds(last - first));
    state.counters["documents_per_s"] = count / seconds(last - first);
  }
}
BENCHMARK(BM_TwoCheckSlots)->Arg(40)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The reference: the same documents through the extractor, two at a time, nothing else.
void BM_TwoExtractionsOnly(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto documents = bookings(count);
  testing::TempDir dir;
  for (int i = 0; i < count; ++i) testing::write_file(dir / (std::to_string(i) + ".pdf"), documents[i]);
  for (auto _ : state) {
    std::atomic<int> next{0};
    auto start = Steady::now();
    auto work = [&] {
      for (int i = next++; i < count; i = next++) {
        auto pdf = dir / (std::to_string(i) + ".pdf");
        auto txt = dir / (std::to_string(i) + ".txt");
        if (auto child = testing::extraction_server()->start_child({pdf.string(), txt.string()}, {})) child->wait(20s);
      }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    auto took = seconds(Steady::now() - start);
    state.SetIterationTime(took);
    state.counters["documents_per_s"] = count / took;
  }
}
BENCHMARK(BM_TwoExtractionsOnly)->Arg(40)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ThousandAtOnce(benchmark::State& state) {
  for (auto _ : state) {
    testing::LogCapture log;
    log::to("intake").set_level(spdlog::level::debug);
    WatchedHome home(0.05);
    // 200 bookings, each also twice more under other names; 200 payslips; 200 lists.
    std::vector<std::pair<fs::path, std::string>> drops;
    auto documents = bookings(200);
    std::string payslip = testing::pdf_bytes(PAYSLIP_PAGES);
    for (int i = 0; i < 200; ++i) {
      std::string n = std::to_string(i);
      drops.push_back({home.downloads / ("Reise " + n + ".pdf"), documents[i]});
      drops.push_back({home.downloads / ("Reise " + n + " (1).pdf"), documents[i]});
      drops.push_back({home.downloads / ("Reise " + n + " (2).pdf"), documents[i]});
      drops.push_back({home.downloads / ("Lohn " + n + ".pdf"), payslip + "%" + n + "\n"});
      drops.push_back({home.downloads / ("OP-Liste " + n + ".pdf"), payslip + "%list " + n + "\n"});
    }
    for (std::size_t i = 0; i < drops.size(); ++i)
      testing::write_file(home.staging / std::to_string(i), drops[i].second);
    auto start = Steady::now();
    for (std::size_t i = 0; i < drops.size(); ++i) fs::rename(home.staging / std::to_string(i), drops[i].first);
    when([&] { return queued(home) == 200; });
    if (!home.wait_idle(600s)) state.SkipWithError("never idle");
    auto took = seconds(Steady::now() - start);
    state.SetIterationTime(took);

    Settings settings = home.settings();
    std::string text = log.text();
    std::size_t ignored = 0;
    for (auto at = text.find("already handled"); at != std::string::npos; at = text.find("already handled", at + 1))
      ++ignored;
    std::set<std::string> keys;
    for (const auto& item : home.queue()) keys.insert(item.sha256);
    bool work_empty = fs::is_empty(home.data / "work");
    if (settings.stats.pdf_seen + ignored != drops.size() ||
        settings.stats.recognized + settings.stats.unrecognized != settings.stats.pdf_seen || keys.size() != 200 ||
        !work_empty)
      state.SkipWithError("a document was lost");
    state.counters["files"] = static_cast<double>(drops.size());
    state.counters["queued"] = static_cast<double>(keys.size());
    state.counters["refused"] = static_cast<double>(settings.stats.unrecognized);
    state.counters["duplicates"] = static_cast<double>(ignored + settings.stats.pdf_seen - keys.size() -
                                                       settings.stats.unrecognized);
    state.counters["files_per_s"] = drops.size() / took;
    log::to("intake").set_level(spdlog::level::info);
  }
}
BENCHMARK(BM_ThousandAtOnce)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
