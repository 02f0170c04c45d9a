/*
 * Checks the fixed identity, version and content security policy from build_app_context, and the
 * updater plugin entry it carries. It also checks when allow_local_update_transport adds the
 * insecure-transport flag, and that the embedded asset table holds exactly the front-end source
 * files under "/"-rooted keys with their MIME types. Each test builds its own context, so no case
 * sees another's changes.
 */
#include "app/context.hpp"

#include <gtest/gtest.h>

#include "app/assets.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

TEST(AppContext, IdentityAndPolicy) {
  AppContext context = build_app_context();
  EXPECT_EQ(context.identifier, "live.brelvano.connect");
  EXPECT_EQ(context.product_name, "Brelvano Voravez");
  EXPECT_EQ(context.version, "1.1.7");
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; img-src 'self' https: http://127.0.0.1:* http://localhost:* data:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'; connect-src 'self'");
}

TEST(AppContext, UpdaterEntry) {
  AppContext context = build_app_context();
  const nlohmann::json* updater = find_updater_config(context);
  ASSERT_TRUE(updater);
  EXPECT_EQ((*updater)["endpoints"], nlohmann::json::array({"https://brelvano.live/connect/latest.json"}));
  // Only the length of the public key is pinned, 152 characters, not its text.
  EXPECT_EQ((*updater)["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ((*updater)["windows"]["installMode"], "passive");
  // A freshly built context never carries the flag; only allow_local_update_transport may add it.
  EXPECT_FALSE(updater->contains("dangerousInsecureTransportProtocol"));
}

TEST(AppContext, PlainHttpUpdatesOnlyForALocalServiceWithAPort) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080", true},
      {"http://localhost:3000/api", true},
      {"https://127.0.0.1:8080", false},
      {"HTTP://127.0.0.1:8080", false},
      {"http://localhost/", false},
      {"http://localhost", false},
      {"http://127.0.0.2:80", false},
      {"https://brelvano.live", false},
  };
  for (const auto& [url, insecure] : cases) {
    // A new context for each URL keeps a flag added by one case from showing up in the next.
    AppContext context = build_app_context();
    allow_local_update_transport(context, url);
    EXPECT_EQ(find_updater_config(context)->contains("dangerousInsecureTransportProtocol"), insecure) << url;
  }
}

TEST(AppContext, MissingOrOddUpdaterEntryIsLeftAlone) {
  AppContext context = build_app_context();
  // With no updater entry nothing is created, and an entry that is not an object, here a string,
  // is kept as it is.
  context.plugins.erase("updater");
  allow_local_update_transport(context, "http://127.0.0.1:1");
  EXPECT_EQ(context.plugins, nlohmann::json::object());
  context.plugins["updater"] = "text";
  allow_local_update_transport(context, "http://127.0.0.1:1");
  EXPECT_EQ(context.plugins["updater"], "text");
}

TEST(AssetTable, HoldsEveryFileOfTheFrontEnd) {
  const AssetTable& table = embedded_assets();
  std::size_t keys = 0;
  std::filesystem::path root = std::filesystem::path(BRELVANO_SOURCE_DIR) / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++keys;
    // A file src/js/core.js must be found as "/js/core.js", with generic (forward) separators on
    // every platform.
    std::string key = "/" + entry.path().lexically_relative(root).generic_string();
    auto bytes = asset_bytes(table, key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, testing::read_file(entry.path())) << key;
  }
  std::size_t used = 0;
  // An empty key marks an unused slot; counting the used ones against the files proves the table
  // holds nothing extra.
  for (const auto& slot : table.slots) {
    if (slot.key.empty()) continue;
    ++used;
    EXPECT_TRUE(slot.key.starts_with("/")) << slot.key;
  }
  EXPECT_EQ(used, keys);
}

TEST(AssetTable, UnknownKeysAndTypes) {
  const AssetTable& table = embedded_assets();
  // Lookups are exact: no case folding, no added leading slash, no trailing slash and no ".."
  // resolution.
  for (std::string_view key : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html", "/nothing.js"})
    EXPECT_EQ(find_asset(table, key), nullptr) << key;
  EXPECT_EQ(mime_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type("/js/core.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type("/fonts/inter-latin-wght-normal.woff2"), "font/woff2");
  EXPECT_EQ(mime_type("/assets/app-icon.png"), "image/png");
  // An unknown extension falls back to the generic binary type.
  EXPECT_EQ(mime_type("/x.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace brelvano
