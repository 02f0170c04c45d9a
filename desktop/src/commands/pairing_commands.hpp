// Pairing with an agency and leaving it, the test booking, and the portal's pages in
// the browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <expected>

#include "commands/dispatch.hpp"

namespace brelvano {

// The portal link of a target word ("help", "connect", "trips", "trip", "draft") on
// the service's base URL, or the German refusal for that target.
std::expected<std::string, std::string> portal_link(std::string_view base, std::string_view target,
                                                    const std::optional<std::string>& id);

// pair, unpair, send_test_booking, open_url.
void add_pairing_commands(CommandTable& table);

}  // namespace brelvano
