// The intake's text-extraction step beside pdftotext on the same PDF, in one run: a
// one-page and a 60-page booking, and an 8 MB PDF that is mostly one image.
//   BM_ExtractionStep/<pdf>   extract_pdf_text as the intake calls it (a child of the
//                             extraction server, its output file read back) and
//                             pdftotext started and waited for the same way, one after
//                             the other in every round, each side's median reported
//   peak memory               the largest resident set of either side's children, each
//                             side run in a process of its own (getrusage), and what
//                             our child adds to the resident set it starts with
// Run through bench/extraction, which draws the PDFs and names them in BENCH_PDFS.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pipeline/extract.hpp"
#include "pipeline/extract_mode.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelvano;
using Steady = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The intake's step: the text of the PDF through an extraction child.
void extract_with(const std::shared_ptr<Runtime>& runtime, const ExtractorSetup& setup, const fs::path& pdf,
                  const fs::path& work) {
  auto text = testing::run_on(*runtime, extract_pdf_text(runtime, setup, pdf, work));
  if (!text || text->empty()) throw std::runtime_error("no text: " + (text ? std::string() : text.error().text));
}

void pdftotext(const fs::path& pdf, const fs::path& work) {
  if (testing::run_program("/usr/bin/pdftotext", {pdf.string(), (work / "theirs.txt").string()}) != 0)
    throw std::runtime_error("pdftotext failed");
  fs::remove(work / "theirs.txt");
}

// The largest resident set (KiB) of the children this process waited for so far.
long children_peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// Runs `work` (which ends with children_peak_kib) in a process of its own, so that
// one side's children never count for the other.
long in_own_process(const std::function<long()>& work) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  pid_t measurer = ::fork();
  if (measurer == 0) {
    long kib = work();
    ::_exit(::write(report[1], &kib, sizeof kib) == sizeof kib ? 0 : 1);
  }
  ::close(report[1]);
  long kib = -1;
  if (::read(report[0], &kib, sizeof kib) != sizeof kib) kib = -1;
  ::close(report[0]);
  ::waitpid(measurer, nullptr, 0);
  return kib;
}

void BM_ExtractionStep(benchmark::State& state, fs::path pdf) {
  testing::TempDir work;
  ExtractorSetup setup{testing::extraction_server()};
  auto runtime = std::make_shared<Runtime>(1, 2);
  std::vector<double> ours, theirs;
  bool ours_first = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      auto start = Steady::now();
      if ((side == 0) == ours_first) {
        extract_with(runtime, setup, pdf, work.path());
        ours.push_back(ms_since(start));
      } else {
        pdftotext(pdf, work.path());
        theirs.push_back(ms_since(start));
      }
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours.back() / 1000);
  }
  runtime->stop();
  runtime.reset();

  // Each side in a process of its own; ours with a server of its own, forked there
  // before any thread, whose children are that process's.
  auto children_of = [&](ForkServer::Job job) {
    return in_own_process([&] {
      auto server = ForkServer::start(job);
      for (int round = 0; round < 3; ++round) {
        auto child = server->start_child({pdf.string(), (work / "ours.txt").string()}, {});
        if (!child || child->wait(std::chrono::seconds(20)).code != 0) return -1L;
      }
      return children_peak_kib();  // before the server ends and is reaped itself
    });
  };
  long our_kib = children_of(extract_text_job);
  // A child that ends at once: the pages it shares with the server from its first
  // moment (the relocated data of the program's libraries), which its resident set
  // counts although the child never wrote them.
  long start_kib = children_of([](const std::vector<std::string>&) { return 0; });
  long their_kib = in_own_process([&] {
    for (int round = 0; round < 3; ++round) pdftotext(pdf, work.path());
    return children_peak_kib();
  });

  state.counters["ours_median_ms"] = median(ours);
  state.counters["pdftotext_median_ms"] = median(theirs);
  state.counters["time_ratio"] = median(ours) / median(theirs);
  state.counters["ours_peak_mib"] = our_kib / 1024.0;
  state.counters["ours_added_mib"] = (our_kib - start_kib) / 1024.0;
  state.counters["pdftotext_peak_mib"] = their_kib / 1024.0;
  state.counters["memory_ratio"] = static_cast<double>(our_kib) / static_cast<double>(their_kib);
}

// BENCH_PDFS: "name=path" entries separated by spaces.
int register_pdfs() {
  const char* listed = std::getenv("BENCH_PDFS");
  std::istringstream entries(listed ? listed : "");
  for (std::string entry; entries >> entry;) {
    auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    benchmark::RegisterBenchmark(("BM_ExtractionStep/" + entry.substr(0, equals)).c_str(), BM_ExtractionStep,
                                 fs::path(entry.substr(equals + 1)))
        ->UseManualTime()
        ->Iterations(40)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int registered = register_pdfs();

}  // namespace
