// The main of every benchmark: the extraction server is forked first, while the
// program runs no thread of its own, as the program's main does (and serves, when
// started as a new extraction server).
#include <benchmark/benchmark.h>

#include "pipeline/extract_mode.hpp"
#include "support/test_support.hpp"

int main(int argc, char** argv) {
  brelvano::ForkServer::serve_if_started_as_server({argv, argv + argc}, brelvano::extract_text_job);
  brelvano::testing::start_extraction_server();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
