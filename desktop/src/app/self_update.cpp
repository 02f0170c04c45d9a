#include "app/self_update.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/store.hpp"
#include "service/api.hpp"
#include "support/minisign.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

std::string transfer_failure(std::string_view what, const ApiError& error) {
  if (error.kind == ApiErrorKind::offline) return fmt::format("the {} could not be fetched", what);
  std::uint16_t status = error.status;
  if (error.kind == ApiErrorKind::unauthorized) status = 401;
  if (error.kind == ApiErrorKind::forbidden) status = 403;
  return fmt::format("the {} could not be fetched (status {})", what, status);
}

// One GET within the updater's time limit; never with the device token.
Task<std::expected<Answer, std::string>> fetch(std::shared_ptr<Core> core, std::string url, std::string_view what) {
  ApiRequest request = build_url_request(core->api, "GET", url);
  request.timeout = core->clock->real(UPDATE_REQUEST_LIMIT);
  auto answer = co_await send_request(core, std::move(request));
  if (!answer) co_return std::unexpected(transfer_failure(what, answer.error()));
  co_return std::move(*answer);
}

}  // namespace

bool update_transport_allowed(const nlohmann::json& config, std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  auto insecure = config.find("dangerousInsecureTransportProtocol");
  return insecure != config.end() && insecure->is_boolean() && insecure->get<bool>();
}

Task<std::expected<std::optional<UpdateOffer>, std::string>> fetch_update_offer(std::shared_ptr<Core> core,
                                                                                std::string feed_url) {
  if (!update_transport_allowed(core->update_config, feed_url))
    co_return std::unexpected(std::string("the update feed must be fetched over https"));
  auto answer = co_await fetch(core, std::move(feed_url), "update feed");
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status == 204) co_return std::nullopt;  // the service's way of saying "nothing new"
  auto feed = rec::parse<UpdateFeed>(answer->body);
  if (!feed) co_return std::unexpected(fmt::format("the update feed is not readable: {}", feed.error()));
  if (!is_newer_version(feed->version, APP_VERSION)) co_return std::nullopt;
  auto package = feed->platforms.find(std::string(UPDATE_PLATFORM));
  if (package == feed->platforms.end())
    co_return std::unexpected(fmt::format("the update feed has no package for {}", UPDATE_PLATFORM));
  UpdateOffer offer{feed->version, feed->notes, feed->pub_date, package->second.url, package->second.signature};
  co_return offer;
}

Task<std::expected<std::string, std::string>> download_update(std::shared_ptr<Core> core, UpdateOffer offer) {
  if (!update_transport_allowed(core->update_config, offer.url))
    co_return std::unexpected(std::string("the update package must be fetched over https"));
  auto answer = co_await fetch(core, offer.url, "update package");
  if (!answer) co_return std::unexpected(answer.error());
  std::string key = core->update_config.value("pubkey", std::string());
  auto checked = verify_minisign(key, offer.signature, answer->body);
  if (!checked) co_return std::unexpected(fmt::format("the update package is refused: {}", checked.error()));
  co_return std::move(answer->body);
}

std::expected<void, std::string> install_program(const fs::path& program, std::string_view bytes) {
  std::error_code ec;
  if (program.empty() || !fs::is_regular_file(program, ec))
    return std::unexpected(fmt::format("the program file {} is not there", path_text(program)));
  fs::path temporary = program;
  temporary += ".update";
  if (auto written = replace_file(program, temporary, bytes, 0755); !written)
    return std::unexpected(fmt::format("cannot replace {}: {}", path_text(program), written.error()));
  return {};
}

}  // namespace brelvano
