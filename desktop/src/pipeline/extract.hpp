// Getting a PDF's text: a child of the extraction server (forked at the top of main,
// see runtime/fork_server.hpp) runs the text-extraction mode's code under a deadline,
// and the text comes back through a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/fork_server.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

inline constexpr std::chrono::seconds EXTRACT_DEADLINE{20};

// A hostile PDF must not exhaust the machine: reading text needs far less than this
// beyond the program image the child is forked from, and far less CPU time.
inline constexpr std::uint64_t EXTRACT_ADDRESS_SPACE_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t EXTRACT_CPU_SECONDS = 30;

// Which server forks the extraction children, and how long one may take. The
// program starts its server in main; tests start theirs before any thread and put
// in a short deadline. Every member has an initialiser of its own: g++ 12 destroys a
// member without one twice when an enclosing aggregate leaves this setup out and a
// later member's initialiser throws (`CoreServices{app, runtime, credentials}`).
struct ExtractorSetup {
  std::shared_ptr<ForkServer> server{};  // none: every extraction fails to start
  std::chrono::steady_clock::duration deadline = EXTRACT_DEADLINE;
};

// Why no text came back: a sentence for the log, and whether the failure is the
// program's own (no extraction server, no child, no room for the output): then the
// document was not read, and nothing may be concluded about it.
struct ExtractFailure {
  std::string text;
  bool ours = false;
  bool operator==(const ExtractFailure&) const = default;
};

// The text, or why there is none.
using ExtractResult = std::expected<std::string, ExtractFailure>;

// Runs the extractor on `pdf` with its output file in `folder` (which must exist).
// The child is killed and reaped when the deadline passes and the output file is
// removed in every case.
Task<ExtractResult> extract_pdf_text(std::shared_ptr<Runtime> runtime, ExtractorSetup setup,
                                     std::filesystem::path pdf, std::filesystem::path folder);

}  // namespace brelvano
