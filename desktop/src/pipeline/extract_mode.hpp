// The text extraction of one PDF, in a process of its own: the `--extract-text` mode
// (`<program> --extract-text <input PDF> <output text>`) and the children of the
// extraction server run the same code. PDF parsing runs only there, so a hostile
// document can at worst end that process. The exit code and the output file are its
// only answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brelvano {

enum ExtractExit : int {
  EXTRACT_OK = 0,
  EXTRACT_NOT_PDF = 2,        // no PDF marker, refused or failed extraction
  EXTRACT_INPUT_FAILED = 3,   // size unknown, over 32 MiB, or unreadable
  EXTRACT_OUTPUT_FAILED = 4,  // the output file could not be written
  EXTRACT_USAGE = 64,         // the input or output path is missing
};

inline constexpr std::size_t EXTRACT_MAX_INPUT_BYTES = 33'554'432;
inline constexpr std::size_t EXTRACT_MAX_TEXT_BYTES = 1'048'576;

// The whole argument list (program path first); returns the process's exit code.
// Arguments after the output path are ignored.
int run_extract_text_mode(const std::vector<std::string>& args);

// The job of an extraction child: {input PDF, output text} in, the exit code out.
// Ends the process quietly with EXTRACT_NOT_PDF on an unexpected failure.
int extract_text_job(const std::vector<std::string>& paths);

}  // namespace brelvano
