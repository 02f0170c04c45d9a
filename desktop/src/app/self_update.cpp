/*
 * Fetches the update feed, downloads the offered package and checks it, and replaces the program
 * file with new bytes. fetch_update_offer returns an offer only for a newer version that has a
 * package for UPDATE_PLATFORM. download_update streams that package to a file, then on the
 * blocking pool verifies its minisign signature with the configured key and checks that the signed
 * version equals the offered one. It returns the package's SHA-256, and a download that fails any
 * step has its file removed. install_program hands the new bytes to replace_file with a path
 * beside the program.
 */
#include "app/self_update.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/store.hpp"
#include "service/api.hpp"
#include "support/files.hpp"
#include "support/minisign.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// An offline error gets no status. Unauthorized and forbidden are reported as 401 and 403 whatever
// status the error held.
std::string transfer_failure(std::string_view what, const ApiError& error) {
  if (error.kind == ApiErrorKind::offline) return fmt::format("the {} could not be fetched", what);
  std::uint16_t status = error.status;
  if (error.kind == ApiErrorKind::unauthorized) status = 401;
  if (error.kind == ApiErrorKind::forbidden) status = 403;
  return fmt::format("the {} could not be fetched (status {})", what, status);
}

// One GET, never with the device token.
Task<std::expected<Answer, std::string>> fetch(std::shared_ptr<Core> core, ApiRequest request, std::string_view what) {
  auto answer = co_await send_request(core, std::move(request));
  if (!answer) co_return std::unexpected(transfer_failure(what, answer.error()));
  co_return std::move(*answer);
}

// The downloaded package checked in place: the SHA-256 of its bytes once the
// signature holds and the signed version is the offered one.
std::expected<std::string, std::string> check_package(const fs::path& file, std::string_view key,
                                                      const UpdateOffer& offer) {
  // The file is mapped, and both the signature check and the hash run over the same mapped bytes.
  auto package = MappedFile::open(file);
  // A failed open reports its own error text; an open that gives no mapping is reported as the
  // file being gone.
  if (!package || !*package)
    return std::unexpected(fmt::format("cannot read the update package: {}", package ? "it is gone" : package.error()));
  std::string_view bytes = (*package)->bytes();
  // On success verify_minisign yields the trusted comment, which signed_version then searches for
  // the version.
  auto comment = verify_minisign(key, offer.signature, bytes);
  if (!comment) return std::unexpected(fmt::format("the update package is refused: {}", comment.error()));
  // A package signed for another version (an older one, offered as newer) is refused.
  auto version = signed_version(*comment);
  if (!version) return std::unexpected(std::string("the update package is refused: its signature names no version"));
  if (*version != offer.version)
    return std::unexpected(fmt::format("the update package is refused: it is signed as version {}, offered as {}",
                                       *version, offer.version));
  // The hash is taken over exactly the bytes that were verified.
  return sha256_hex(bytes);
}

}  // namespace

bool update_transport_allowed(const nlohmann::json& config, std::string_view url) {
  // https is always allowed and any other scheme never. Plain http is allowed only when the config
  // sets dangerousInsecureTransportProtocol to a JSON boolean true; the string "true" does not
  // count.
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  auto insecure = config.find("dangerousInsecureTransportProtocol");
  return insecure != config.end() && insecure->is_boolean() && insecure->get<bool>();
}

Task<std::expected<std::optional<UpdateOffer>, std::string>> fetch_update_offer(std::shared_ptr<Core> core,
                                                                                std::string feed_url) {
  if (!update_transport_allowed(core->update_config, feed_url))
    co_return std::unexpected(std::string("the update feed must be fetched over https"));
  ApiRequest request = build_url_request(core->api, "GET", std::move(feed_url));
  // clock->real turns the program-time limit into the real time the request waits.
  request.timeout = core->clock->real(UPDATE_REQUEST_LIMIT);
  auto answer = co_await fetch(core, std::move(request), "update feed");
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status == 204) co_return std::nullopt;  // the service's way of saying "nothing new"
  auto feed = rec::parse<UpdateFeed>(answer->body);
  if (!feed) co_return std::unexpected(fmt::format("the update feed is not readable: {}", feed.error()));
  // A feed whose version is not newer than APP_VERSION offers nothing, without an error, before
  // its platforms are looked at.
  if (!is_newer_version(feed->version, APP_VERSION)) co_return std::nullopt;
  auto package = feed->platforms.find(std::string(UPDATE_PLATFORM));
  // A newer version without a package for this platform is an error, not "nothing new".
  if (package == feed->platforms.end())
    co_return std::unexpected(fmt::format("the update feed has no package for {}", UPDATE_PLATFORM));
  UpdateOffer offer{feed->version, feed->notes, feed->pub_date, package->second.url, package->second.signature};
  co_return offer;
}

Task<std::expected<std::string, std::string>> download_update(std::shared_ptr<Core> core, UpdateOffer offer,
                                                               fs::path file) {
  if (!update_transport_allowed(core->update_config, offer.url))
    co_return std::unexpected(std::string("the update package must be fetched over https"));
  // Streamed to disk, since it is many times larger than an answer; a slow line gets
  // the time it needs as long as bytes keep coming.
  ApiRequest request = build_url_request(core->api, "GET", offer.url);
  request.file_transfer = true;
  request.save_to = file;
  // The stream to disk is capped at core->update_package_limit.
  request.save_limit = core->update_package_limit;
  auto answer = co_await fetch(core, std::move(request), "update package");
  std::expected<std::string, std::string> checked;
  if (!answer) {
    checked = std::unexpected(std::move(answer.error()));
  } else {
    // The closure owns its copies of the path, of the key read from update_config and of the
    // offer, so the check on the blocking pool uses nothing from the coroutine frame.
    auto check = [file, key = core->update_config.value("pubkey", std::string()), offer = std::move(offer)] {
      return check_package(file, key, offer);
    };
    checked = co_await run_blocking(core->runtime->blocking_pool(), std::move(check));
  }
  // A failed download or a failed check removes the file; an error from the removal is ignored.
  if (!checked) {
    std::error_code ec;
    fs::remove(file, ec);
  }
  co_return checked;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  // Walks the fields split at tabs and spaces: "file:x version:2.1.0" gives "2.1.0". A bare
  // "version:" with nothing after it is passed over, empty fields from doubled spaces are skipped,
  // and the first version field with a value wins.
  while (!trusted_comment.empty()) {
    auto end = trusted_comment.find_first_of("\t ");
    std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with("version:") && field.size() > 8) return std::string(field.substr(8));
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::expected<void, std::string> install_program(const fs::path& program, std::string_view bytes) {
  std::error_code ec;
  // An empty path, or one that is not a regular file, fails before anything is written.
  if (program.empty() || !fs::is_regular_file(program, ec))
    return std::unexpected(fmt::format("the program file {} is not there", path_text(program)));
  fs::path temporary = program;
  // The temporary path is the program path with ".update" appended, so "app" becomes "app.update".
  temporary += ".update";
  if (auto written = replace_file(program, temporary, bytes, 0755); !written)
    return std::unexpected(fmt::format("cannot replace {}: {}", path_text(program), written.error()));
  return {};
}

}  // namespace brelvano
