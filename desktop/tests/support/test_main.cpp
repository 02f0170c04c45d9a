// The main of every suite: the extraction server is forked first, while the program
// runs no thread of its own, as the program's main does; then the tests run. Started
// as a new extraction server (a suite's server was gone), it serves instead.
#include <gtest/gtest.h>

#include "pipeline/extract_mode.hpp"
#include "test_support.hpp"

int main(int argc, char** argv) {
  brelvano::ForkServer::serve_if_started_as_server({argv, argv + argc}, brelvano::extract_text_job);
  brelvano::testing::start_extraction_server();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
