// The container report to the service: a container reading as the body of POST
// /containers, and the service's answer to it.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "support/json_record.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

// The service's own word on what it made of a report; only logged.
struct ContainerResponse {
  std::string outcome;
};

// Compact JSON, keys in the order shownAuftrag, rows (auftrag, startDate, endDate),
// sameCustomer; an absent date as null.
std::string serialize_container_rows(const ContainerSnapshot& snapshot);

}  // namespace brelvano

namespace brelvano::rec {

template <>
struct Fields<ContainerRow> {
  static constexpr std::string_view name = "ContainerRow";
  static constexpr auto list = std::tuple{field("auftrag", &ContainerRow::auftrag, required),
                                          field("startDate", &ContainerRow::start_date),
                                          field("endDate", &ContainerRow::end_date)};
};

template <>
struct Fields<ContainerSnapshot> {
  static constexpr std::string_view name = "ContainerSnapshot";
  static constexpr auto list = std::tuple{field("shownAuftrag", &ContainerSnapshot::shown_auftrag, required),
                                          field("rows", &ContainerSnapshot::rows, required),
                                          field("sameCustomer", &ContainerSnapshot::same_customer, required)};
};

template <>
struct Fields<ContainerResponse> {
  static constexpr std::string_view name = "ContainerResponse";
  static constexpr auto list = std::tuple{field("outcome", &ContainerResponse::outcome, required)};
};

}  // namespace brelvano::rec
