#include "service/credentials.hpp"

#include <atomic>

#include "app/context.hpp"
#include "app/store.hpp"
#include "runtime/limited_call.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

class TimeLimitedStore final : public CredentialStore {
 public:
  TimeLimitedStore(std::shared_ptr<CredentialStore> store, Clock::Duration limit)
      : store_(std::move(store)), limit_(limit) {}

  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view user) override {
    return ask<std::optional<std::string>>(
        [store = store_, service = std::string(service), user = std::string(user)] {
          return store->read(service, user);
        });
  }

  std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                         std::string_view secret) override {
    return ask<void>([store = store_, service = std::string(service), user = std::string(user),
                      secret = std::string(secret)] { return store->write(service, user, secret); });
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    return ask<void>([store = store_, service = std::string(service), user = std::string(user)] {
      return store->remove(service, user);
    });
  }

 private:
  template <class T>
  std::expected<T, std::string> ask(std::function<std::expected<T, std::string>()> call) {
    if (unavailable_.load()) return std::unexpected(std::string(CREDENTIALS_LATE));
    auto answer = call_with_limit<T>(limit_, std::move(call), CREDENTIALS_LATE);
    if (!answer && answer.error() == CREDENTIALS_LATE && !unavailable_.exchange(true))
      log::to("credentials").warn("{}, the token file is used until the program restarts", CREDENTIALS_LATE);
    return answer;
  }

  std::shared_ptr<CredentialStore> store_;
  Clock::Duration limit_;
  std::atomic<bool> unavailable_{false};
};

}  // namespace

std::shared_ptr<CredentialStore> time_limited(std::shared_ptr<CredentialStore> store, Clock::Duration limit) {
  return std::make_shared<TimeLimitedStore>(std::move(store), limit);
}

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
