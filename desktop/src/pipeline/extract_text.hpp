// The text-extraction mode of the executable: `brelvano-connect --extract-text
// <PDF> <output>`. PDF parsing runs only here, in a child process of its own, so a
// hostile document can at worst end this process. It prints nothing; the exit code
// and the output file are its only answers.
#pragma once

#include <span>
#include <string_view>

namespace brelvano {

enum ExtractExit : int {
  EXTRACT_OK = 0,
  EXTRACT_NOT_PDF = 2,         // no PDF marker, refused or failed extraction
  EXTRACT_INPUT_FAILED = 3,    // size unknown, over 32 MiB, or unreadable
  EXTRACT_OUTPUT_FAILED = 4,   // the output file could not be written
  EXTRACT_USAGE = 64,          // the input or output path is missing
};

inline constexpr std::size_t EXTRACT_MAX_INPUT_BYTES = 33'554'432;
inline constexpr std::size_t EXTRACT_MAX_TEXT_BYTES = 1'048'576;

// The arguments after "--extract-text"; anything after the output path is ignored.
int extract_text_main(std::span<const std::string_view> arguments);

}  // namespace brelvano
