// The system's secret store, holding the device token (Secret Service on Linux).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brelvano {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret; none when there is no entry; an error when the store failed.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                      std::string_view user) = 0;
  virtual std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                                 std::string_view secret) = 0;
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view user) = 0;
};

}  // namespace brelvano
