// Several needles looked for in one pass over a text. The recogniser matches whole
// keyword lists this way, so a long document is read once per list and form rather
// than once per entry; what is found is exactly what a search per entry finds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano {

struct NeedleScan {
  std::vector<std::string> needles;
  // One bit per pair of bytes a needle begins with: most places are passed over
  // on this test alone.
  std::vector<std::uint64_t> starts;
  // Chains of needles by a hash of their first three bytes.
  std::vector<std::int32_t> heads;
  std::vector<std::int32_t> next;
  int lead = -1;  // the first byte all needles share (word patterns: a blank), or -1
};

NeedleScan make_needle_scan(std::vector<std::string> needles);

// Which needles occur in `text` (by index); with `first_only` the scan ends at the
// first one found.
std::vector<bool> find_needles(const NeedleScan& scan, std::string_view text, bool first_only = false);

bool any_needle(const NeedleScan& scan, std::string_view text);

}  // namespace brelvano
