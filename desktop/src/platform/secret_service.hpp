// The credential store on the Secret Service (libsecret): one item per service and
// user name, found again by those two attributes (`secret-tool lookup service …
// user …` shows it). Every failure, a missing session bus included, is an error
// value, so the caller can fall back to its file.
#pragma once

#include "platform/credential_store.hpp"

namespace brelvano {

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user) override;
  std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                         std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override;
};

}  // namespace brelvano
