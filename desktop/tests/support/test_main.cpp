// The main of every suite: the extraction server is forked first, while the program
// runs no thread of its own, as the program's main does; then the tests run.
#include <gtest/gtest.h>

#include "test_support.hpp"

int main(int argc, char** argv) {
  brelvano::testing::start_extraction_server();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
