// The text-extraction mode alone, linked only with what it uses: beside the whole
// program it shows how much of a child's time is the extraction and how much is
// loading the window shell's libraries.
#include <string>
#include <vector>

#include "pipeline/extract_mode.hpp"

int main(int argc, char** argv) {
  return brelvano::run_extract_text_mode(std::vector<std::string>(argv, argv + argc));
}
