// Seam: the extraction itself comes with the recognition.
#include "pipeline/extract_mode.hpp"

namespace brelvano {

int run_extract_text_mode(const std::vector<std::string>& args) { return args.size() < 4 ? 64 : 2; }

}  // namespace brelvano
