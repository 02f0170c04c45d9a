// Seam: the Secret Service store comes with the service connection. Until then every
// call fails, so the token lives in the fallback file.
#include "platform/system_credentials.hpp"

namespace brelvano {
namespace {

class NoSecretStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
    return std::unexpected(std::string("no secret store"));
  }
  std::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(std::string("no secret store"));
  }
  std::expected<void, std::string> remove(std::string_view, std::string_view) override {
    return std::unexpected(std::string("no secret store"));
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<NoSecretStore>(); }

}  // namespace brelvano
