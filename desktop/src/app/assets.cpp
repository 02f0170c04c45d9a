/*
 * Serves the embedded front-end files. find_asset locates a key's entry in the table with a
 * two-level hash, and asset_bytes decompresses that entry's Brotli bytes from the shared blob into
 * a string of the recorded size. mime_type picks a content type from the key's extension.
 * embedded_asset_source wraps the compiled-in table as a key-to-bytes function for a shell.
 */
#include "app/assets.hpp"

#include <array>

#include <brotli/decode.h>

#include "app/asset_hash.hpp"

namespace brelvano {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  if (table.slots.empty() || table.displacements.empty()) return nullptr;
  // Two hashes give one probe: the seed-0 hash picks a bucket, and that bucket's displacement
  // becomes the seed of the slot hash. Any key lands on some slot, so the stored key must still be
  // compared.
  std::uint32_t d = table.displacements[asset_hash(key, 0) % table.displacements.size()];
  const AssetEntry& entry = table.slots[asset_hash(key, d) % table.slots.size()];
  // An empty key marks an unused slot, so a look-up that lands there finds nothing.
  return (!entry.key.empty() && entry.key == key) ? &entry : nullptr;
}

std::expected<std::string, std::string> asset_bytes(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_asset(table, key);
  if (!entry) return std::unexpected("no asset " + std::string(key));
  // The buffer is sized to the recorded decompressed size. A decoder failure and a decoded length
  // that differs from that size are both reported as damage.
  std::string out(entry->size, '\0');
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(entry->length, table.blob + entry->offset, &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry->size)
    return std::unexpected("asset " + std::string(key) + " is damaged");
  return out;
}

std::string_view mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".ico", "image/x-icon"},
  }};
  // Matching is a case-sensitive suffix test, so "/A.HTML" gets application/octet-stream.
  for (const auto& [extension, type] : types)
    if (key.ends_with(extension)) return type;
  return "application/octet-stream";
}

AssetSource embedded_asset_source() {
  // Any error collapses to nullopt, and its message is dropped.
  return [](std::string_view key) -> std::optional<std::string> {
    auto bytes = asset_bytes(embedded_assets(), key);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  };
}

}  // namespace brelvano
