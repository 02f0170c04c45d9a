// The system's secret store: the Secret Service (libsecret), one item per service and
// user name, found again by those two attributes (`secret-tool lookup service …
// user …` shows it). Every failure, a missing session bus included, is an error
// value, so the caller falls back to its file.
#include "platform/system_credentials.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace brelvano {
namespace {

// Items are matched by their attributes alone, whatever schema wrote them.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "live.brelvano.connect.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service failure";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view user) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                                std::string(service).c_str(), "user", std::string(user).c_str(),
                                                nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return std::unexpected(take_message(error));
    }
    if (!secret) return std::optional<std::string>();
    std::string text = secret;
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                         std::string_view secret) override {
    GError* error = nullptr;
    std::string label = fmt::format("{} {}", service, user);
    gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 std::string(secret).c_str(), nullptr, &error, "service",
                                                 std::string(service).c_str(), "user", std::string(user).c_str(),
                                                 nullptr);
    if (error || !stored) return std::unexpected(take_message(error));
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    GError* error = nullptr;
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", std::string(service).c_str(), "user",
                               std::string(user).c_str(), nullptr);
    if (error) return std::unexpected(take_message(error));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace brelvano
