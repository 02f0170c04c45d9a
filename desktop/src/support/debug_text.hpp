// Texts from outside (a service's word, a path, a description read from a window) in
// their debug form, so that none of them can break a log line or a probe line apart or
// hide what it holds.
#pragma once

#include <string>
#include <string_view>

namespace brelvano {

// A backslash and a double quote get a backslash before them; tab, carriage return,
// line feed and NUL become \t, \r, \n and \0; other characters that cannot be printed
// (controls, format characters, line and paragraph separators, private use,
// unassigned) become \u{hex}; everything else stays. Invalid UTF-8 is read as U+FFFD.
std::string escape_debug(std::string_view text);

// The same between double quotes.
std::string quote_debug(std::string_view text);

}  // namespace brelvano
