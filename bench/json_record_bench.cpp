// Reading a large state file: a 15 MB document as it is, beside the same document with
// numbers out of range (each one a value that cannot be read, not a failed document); and
// one row that writes many different keys twice (the row is refused, the rest is read).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "support/json_record.hpp"

namespace {

using namespace brelvano;

// About 15 MB of queue items; the last `out_of_range` of them have a file time of 1e400,
// the worst place for numbers that end a parse.
std::string large_document(std::size_t out_of_range) {
  constexpr std::size_t items = 43'300;
  std::string text = "[";
  for (std::size_t i = 0; i < items; ++i) {
    text += fmt::format(
        R"({}{{"id":"{:08}-7c1e-4b2a-9f3d-5e6a7b8c9d0e","sha256":"{:064}","fileName":"Rechnung {}.pdf",)"
        R"("origin":"downloads","detectedAt":"2026-12-16T09:30:00Z","file":"outbox/{:08}.pdf","attempts":{},)"
        R"("nextAttemptAt":1765877400000,"folder":"/home/reise/Downloads","fileTime":{}}})",
        i ? ",\n" : "\n", i, i, i, i, i % 5, i >= items - out_of_range ? "1e400" : "133789416000000000");
  }
  return text + "\n]";
}

void ParseLargeDocument(benchmark::State& state) {
  const std::string text = large_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = rec::parse_document(text);
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseLargeDocument)->ArgName("outOfRange")->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);

// A list whose first row writes each of `doubled` keys twice, then a row as it should be.
std::string doubled_keys(std::size_t doubled) {
  std::string text = "[{";
  for (std::size_t i = 0; i < doubled; ++i) text += fmt::format(R"("key {}":0,"key {}":1,)", i, i);
  return text + R"("id":"a"},{"id":"b"}])";
}

void ParseDoubledKeys(benchmark::State& state) {
  const std::string text = doubled_keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = rec::parse_document(text);
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseDoubledKeys)
    ->ArgName("doubledKeys")
    ->Arg(20'000)
    ->Arg(80'000)
    ->Arg(500'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
