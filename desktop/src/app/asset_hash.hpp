// The hash of the asset table's perfect-hash layout, shared by the build-time
// generator and the look-up.
#pragma once

#include <cstdint>
#include <string_view>

namespace brelvano {

// FNV-1a over the key, started from the seed, with a final mix so that nearby seeds
// give unrelated slots.
constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace brelvano
