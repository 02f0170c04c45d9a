// Records the service sends that the program keeps or shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/json_record.hpp"

namespace brelvano {

struct Trip {
  std::string id;
  std::string title;
  std::optional<std::string> destination;
  std::optional<std::string> start_date;
  std::optional<std::string> access_code;
  std::optional<bool> has_email;
  std::optional<std::string> email;
  bool operator==(const Trip&) const = default;
};

struct Agency {
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> logo_url;
  std::optional<std::string> contact_email;
  bool operator==(const Agency&) const = default;
};

// The agency's recognition lists.
struct Markers {
  std::vector<std::string> booking;
  std::vector<std::string> agency;
  std::vector<std::string> travel;
  std::vector<std::string> non_travel;
  bool operator==(const Markers&) const = default;
};

}  // namespace brelvano

namespace brelvano::rec {

template <>
struct Fields<Trip> {
  static constexpr std::string_view name = "Trip";
  static constexpr auto list = std::tuple{
      field("id", &Trip::id, required),
      field("title", &Trip::title),
      field("destination", &Trip::destination),
      field("startDate", &Trip::start_date),
      field("accessCode", &Trip::access_code),
      field("hasEmail", &Trip::has_email),
      field("email", &Trip::email),
  };
};

template <>
struct Fields<Agency> {
  static constexpr std::string_view name = "Agency";
  static constexpr auto list = std::tuple{
      field("name", &Agency::name, required),
      field("slug", &Agency::slug),
      field("logoUrl", &Agency::logo_url),
      field("contactEmail", &Agency::contact_email),
  };
};

template <>
struct Fields<Markers> {
  static constexpr std::string_view name = "Markers";
  static constexpr auto list = std::tuple{
      field("booking", &Markers::booking),
      field("agency", &Markers::agency),
      field("travel", &Markers::travel),
      field("nonTravel", &Markers::non_travel),
  };
};

}  // namespace brelvano::rec
