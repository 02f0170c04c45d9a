// The embedded front end: every file under src/ as one Brotli stream, in a
// perfect-hash table generated at build time (desktop/tools/asset_table.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brelvano {

struct AssetEntry {
  std::string_view key;  // "/index.html"; empty for an unused slot
  std::uint32_t offset = 0;  // of the compressed bytes in the blob
  std::uint32_t length = 0;  // compressed
  std::uint32_t size = 0;    // decompressed
};

struct AssetTable {
  std::span<const AssetEntry> slots;
  std::span<const std::uint32_t> displacements;  // one per first-level bucket
  const unsigned char* blob = nullptr;
};

// The table compiled into the program.
const AssetTable& embedded_assets();

// The entry of a key, found in one probe; none for a key the table does not hold.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The decompressed bytes of an asset.
std::expected<std::string, std::string> asset_bytes(const AssetTable& table, std::string_view key);

// MIME type of a key by its extension (text types with charset=utf-8).
std::string_view mime_type(std::string_view key);

// Where a shell finds its pages: the key -> decompressed bytes, none when missing.
using AssetSource = std::function<std::optional<std::string>(std::string_view key)>;

AssetSource embedded_asset_source();

}  // namespace brelvano
