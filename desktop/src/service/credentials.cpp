#include "service/credentials.hpp"

#include "app/context.hpp"
#include "app/store.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {

std::optional<std::string> load_device_token(CredentialStore& store, const std::filesystem::path& data) {
  if (auto secret = store.read(IDENTIFIER, TOKEN_USER); secret && *secret && !(*secret)->empty())
    return **secret;
  auto bytes = read_state_bytes(data / TOKEN_FILE);
  if (!bytes || !*bytes || !is_valid_utf8(**bytes)) return std::nullopt;
  auto token = trim_space(**bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::expected<void, std::string> store_device_token(CredentialStore& store, const std::filesystem::path& data,
                                                    std::string_view token) {
  auto written = store.write(IDENTIFIER, TOKEN_USER, token);
  if (written) {
    remove_token_file(data);
    return {};
  }
  log::to("credentials").warn("Secret Service unavailable ({}), token kept in the app data folder", written.error());
  // An older entry would be found first at the next start and shadow the new file.
  (void)store.remove(IDENTIFIER, TOKEN_USER);
  std::filesystem::path file = data / TOKEN_FILE;
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  return replace_file(file, temporary, token);
}

void delete_device_token(CredentialStore& store, const std::filesystem::path& data) {
  (void)store.remove(IDENTIFIER, TOKEN_USER);
  remove_token_file(data);
}

void remove_token_file(const std::filesystem::path& data) {
  std::error_code ec;
  std::filesystem::remove(data / TOKEN_FILE, ec);
}

}  // namespace brelvano
