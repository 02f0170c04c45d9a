#include "app/updater.hpp"

#include <charconv>

#include "support/text.hpp"

namespace brelvano {

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  text = trim_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  for (;;) {
    std::size_t end = text.find_first_of(".-+");
    std::string_view part = text.substr(0, end);
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint64_t number = 0;
    auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc() || stop != part.data() + part.size()) return std::nullopt;
    numbers.push_back(number);
    if (end == std::string_view::npos || numbers.size() == 3) return numbers;
    text.remove_prefix(end + 1);
  }
}

bool is_newer_version(std::string_view a, std::string_view b) {
  auto first = parse_version(a);
  auto second = parse_version(b);
  return first && second && *first > *second;
}

}  // namespace brelvano
