#include "service/credentials.hpp"

#include "app/context.hpp"
#include "app/store.hpp"
#include "support/text.hpp"

namespace brelvano {

std::optional<std::string> load_device_token(CredentialStore& store, const std::filesystem::path& data) {
  if (auto secret = store.read(IDENTIFIER, TOKEN_USER); secret && *secret && !(*secret)->empty())
    return **secret;
  auto bytes = read_state_bytes(data / "device-token");
  if (!bytes || !*bytes || !is_valid_utf8(**bytes)) return std::nullopt;
  auto token = trim_space(**bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

void delete_device_token(CredentialStore& store, const std::filesystem::path& data) {
  (void)store.remove(IDENTIFIER, TOKEN_USER);
  std::error_code ec;
  std::filesystem::remove(data / "device-token", ec);
}

}  // namespace brelvano
