#include "support/debug_text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "support/text.hpp"

namespace brelvano {
namespace {

bool printable(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string escape_debug(std::string_view text) {
  std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    std::size_t start = at;
    // `start` is taken before this call advances `at`, so a printable character is copied as its
    // original bytes, start to at.
    char32_t c = next_code_point(valid, at);
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (printable(c))
          out.append(valid, start, at - start);
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  }
  return out;
}

// Formatted rather than concatenated: g++ 12 at -O3 takes `"\"" + std::string&&` for an
// overlapping copy (-Wrestrict) and fails the optimised build.
std::string quote_debug(std::string_view text) { return fmt::format("\"{}\"", escape_debug(text)); }

}  // namespace brelvano
