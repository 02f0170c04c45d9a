// The main of every benchmark: the extraction server is forked first, while the
// program runs no thread of its own, as the program's main does.
#include <benchmark/benchmark.h>

#include "support/test_support.hpp"

int main(int argc, char** argv) {
  brelvano::testing::start_extraction_server();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
