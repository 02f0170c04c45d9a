/*
 * Finds which of several byte strings occur in a text, reading the text once. make_needle_scan
 * indexes each needle of three bytes or more twice: as a bit for its first two bytes in starts,
 * and in a chain of needles whose first three bytes hash alike, linked by index through heads and
 * next. find_needles first tests shorter needles one by one with contains_text. It then visits
 * each position of the text, skipping it on the shared lead byte or the pair bit before walking a
 * chain and comparing whole needles. any_needle asks for the first hit only.
 */
#include "pipeline/needle_scan.hpp"

#include <algorithm>
#include <cstring>

#include "pipeline/normalize.hpp"

namespace brelvano {
namespace {

// Needles shorter than this get no bit and no chain entry, so find_needles searches them
// separately.
constexpr std::size_t KEY_BYTES = 3;
// heads has 1 << 12 = 4096 chains, so key must return values below 4096.
constexpr std::uint32_t TABLE_BITS = 12;

// The two bytes as a little-endian 16-bit value: "ab" gives 0x61 | 0x62 << 8 = 25185, which is bit
// 33 of word 393 in starts.
std::uint32_t pair_of(const char* at) {
  auto b = reinterpret_cast<const unsigned char*>(at);
  return b[0] | (std::uint32_t{b[1]} << 8);
}

std::uint32_t key(const char* at) {
  auto b = reinterpret_cast<const unsigned char*>(at);
  std::uint32_t value = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
  // Multiplies, then keeps only the top 12 bits of the 32-bit product, so the result always lies
  // in 0..4095.
  return (value * 2654435761u) >> (32 - TABLE_BITS);
}

}  // namespace

NeedleScan make_needle_scan(std::vector<std::string> needles) {
  // starts holds 65536 bits, one for every possible two-byte value, in 1024 words.
  NeedleScan scan{std::move(needles), std::vector<std::uint64_t>(65536 / 64, 0),
                  std::vector<std::int32_t>(std::size_t{1} << TABLE_BITS, -1), {}};
  scan.next.assign(scan.needles.size(), -1);
  if (!scan.needles.empty() && !scan.needles.front().empty()) {
    char first = scan.needles.front().front();
    bool shared = std::all_of(scan.needles.begin(), scan.needles.end(),
                              [&](const std::string& needle) { return !needle.empty() && needle.front() == first; });
    // lead is set only when every needle is non-empty and begins with the same byte; a single
    // empty or differing needle leaves it at -1.
    if (shared) scan.lead = static_cast<unsigned char>(first);
  }
  // Later needles are linked in front, so walk backwards to keep list order in a chain.
  for (std::size_t i = scan.needles.size(); i-- > 0;) {
    if (scan.needles[i].size() < KEY_BYTES) continue;
    std::uint32_t pair = pair_of(scan.needles[i].data());
    scan.starts[pair / 64] |= std::uint64_t{1} << (pair % 64);
    std::uint32_t k = key(scan.needles[i].data());
    scan.next[i] = scan.heads[k];
    scan.heads[k] = static_cast<std::int32_t>(i);
  }
  return scan;
}

std::vector<bool> find_needles(const NeedleScan& scan, std::string_view text, bool first_only) {
  std::vector<bool> found(scan.needles.size(), false);
  // Short needles (never produced by the matchers, which need three characters)
  // are looked for one by one.
  for (std::size_t i = 0; i < scan.needles.size(); ++i) {
    if (scan.needles[i].size() >= KEY_BYTES || !contains_text(text, scan.needles[i])) continue;
    found[i] = true;
    if (first_only) return found;
  }
  const char* data = text.data();
  const std::size_t size = text.size();
  for (std::size_t at = 0; at + KEY_BYTES <= size; ++at) {
    // With a shared lead byte, most positions are passed over by this one compare, before any
    // table is read.
    if (scan.lead >= 0 && static_cast<unsigned char>(data[at]) != scan.lead) continue;
    std::uint32_t pair = pair_of(data + at);
    if ((scan.starts[pair / 64] & (std::uint64_t{1} << (pair % 64))) == 0) continue;
    // Needles with different first three bytes can share a chain, so each one is still compared in
    // full.
    for (std::int32_t i = scan.heads[key(data + at)]; i >= 0; i = scan.next[static_cast<std::size_t>(i)]) {
      const std::string& needle = scan.needles[static_cast<std::size_t>(i)];
      // Needles already found are skipped, and the size test keeps memcmp inside the text, because
      // at + 3 <= size says nothing about longer needles.
      if (found[static_cast<std::size_t>(i)] || needle.size() > size - at ||
          std::memcmp(data + at, needle.data(), needle.size()) != 0)
        continue;
      found[static_cast<std::size_t>(i)] = true;
      if (first_only) return found;
    }
  }
  return found;
}

bool any_needle(const NeedleScan& scan, std::string_view text) {
  auto found = find_needles(scan, text, true);
  for (bool hit : found)
    if (hit) return true;
  return false;
}

}  // namespace brelvano
