// Getting a PDF's text: this program's own executable runs in its text-extraction
// mode as a child with a deadline, and the text comes back through a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"

namespace brelvano {

inline constexpr std::chrono::seconds EXTRACT_DEADLINE{20};

// A hostile PDF must not exhaust the machine (reading text needs far less than this),
// and an extractor orphaned by a crash of this program must not spin for ever.
inline constexpr std::uint64_t EXTRACT_ADDRESS_SPACE_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t EXTRACT_CPU_SECONDS = 30;

// Which executable extracts, and how long it may take. Tests name the built program
// (the test binary is no extractor) and a short deadline.
struct ExtractorSetup {
  std::filesystem::path program;  // empty: this program's own executable
  std::chrono::steady_clock::duration deadline = EXTRACT_DEADLINE;
};

// The text, or a failure sentence for the log.
using ExtractResult = std::expected<std::string, std::string>;

// Runs the extractor on `pdf` with its output file in `folder` (which must exist).
// The child is killed and reaped when the deadline passes and the output file is
// removed in every case.
Task<ExtractResult> extract_pdf_text(std::shared_ptr<Runtime> runtime, ExtractorSetup setup,
                                     std::filesystem::path pdf, std::filesystem::path folder);

}  // namespace brelvano
