/*
 * Builds the click link of a notification and hands the notification to the notifier. The wait
 * limit is first turned into real time by Core's clock.
 */
#include "app/notice.hpp"

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/launch.hpp"

namespace brelvano {

std::string notice_link(const std::optional<std::string>& trip_id) {
  // A trip id T gives LINK_SCHEME followed by ":trip/T"; no trip gives LINK_SCHEME followed by
  // ":open".
  return trip_id ? fmt::format("{}:trip/{}", LINK_SCHEME, *trip_id) : fmt::format("{}:open", LINK_SCHEME);
}

std::expected<void, std::string> show_toast(Core& core, std::string body, std::optional<std::string> trip_id) {
  // Without a notifier, the call fails at once instead of waiting.
  if (!core.notifier) return std::unexpected(std::string("notifications are not available"));
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(core.clock->real(NOTICE_ANSWER_LIMIT));
  return core.notifier->show({std::string(PRODUCT_NAME), std::move(body), notice_link(trip_id)}, limit);
}

}  // namespace brelvano
