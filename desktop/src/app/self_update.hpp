// The self-update facility: the feed on the service's host names the newest version
// and, per platform, the package (the new program file) with its minisign signature.
// A package is used only after its signature holds against the key of the
// application context and its signed comment names the offered version
// ("version:1.2.0" among its tab-separated fields); it replaces the program file by a
// rename.
//
//     {"version": "1.2.0", "notes": "...", "pub_date": "2025-03-14T09:26:53Z",
//      "platforms": {"linux-x86_64": {"url": "https://.../brelvano-connect-1.2.0",
//                                     "signature": "<base64 of the .sig file>"}}}
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/updater.hpp"
#include "runtime/runtime.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct Core;

inline constexpr std::string_view UPDATE_PLATFORM = "linux-x86_64";
inline constexpr std::chrono::seconds UPDATE_REQUEST_LIMIT{60};
// The package is streamed to a file and refused beyond this size.
inline constexpr std::uint64_t UPDATE_PACKAGE_LIMIT = std::uint64_t(256) << 20;

struct FeedPackage {
  std::string url;
  std::string signature;
};

struct UpdateFeed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, FeedPackage> platforms;
};

// Plain http only where the configuration allows it (a service on this computer).
bool update_transport_allowed(const nlohmann::json& config, std::string_view url);

// The feed's offer for this platform when it is newer than the running version.
Task<std::expected<std::optional<UpdateOffer>, std::string>> fetch_update_offer(std::shared_ptr<Core> core,
                                                                                std::string feed_url);

// Streams the package into `file` (at most the core's package limit, flushed) and
// checks it there: its signature, and the version its signed comment names. The
// SHA-256 of the checked bytes; on a failure the file is removed.
Task<std::expected<std::string, std::string>> download_update(std::shared_ptr<Core> core, UpdateOffer offer,
                                                               std::filesystem::path file);

// The version a trusted comment names in its field "version:"; none without one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Writes the bytes next to the program file (mode 0755), flushes them and renames
// them over it.
std::expected<void, std::string> install_program(const std::filesystem::path& program, std::string_view bytes);

}  // namespace brelvano

namespace brelvano::rec {
template <>
struct Fields<FeedPackage> {
  static constexpr std::string_view name = "FeedPackage";
  static constexpr auto list =
      std::tuple{field("url", &FeedPackage::url, required), field("signature", &FeedPackage::signature, required)};
};
template <>
struct Fields<UpdateFeed> {
  static constexpr std::string_view name = "UpdateFeed";
  static constexpr auto list = std::tuple{
      field("version", &UpdateFeed::version, required),
      field("notes", &UpdateFeed::notes),
      field("pub_date", &UpdateFeed::pub_date),
      field("platforms", &UpdateFeed::platforms, required),
  };
};
}  // namespace brelvano::rec
