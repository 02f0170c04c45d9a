// The probe's soak: the travel container read a given number of times at a given
// pace through the reader, every outcome counted, the counts written every thousand
// looks and after the last one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace brelvano {

struct WindowReaderState;

// Runs on the probe's runtime until its last look; `pace` milliseconds after each.
Task<> probe_soak(std::shared_ptr<WindowReaderState> reader, std::uint64_t looks, std::uint64_t pace,
                  std::filesystem::path out);

// {"NoAnswer": 2, "read": 998}: the names in byte order, quoted in their debug form.
std::string soak_counts_text(const std::map<std::string, std::uint64_t, std::less<>>& counts);

}  // namespace brelvano
