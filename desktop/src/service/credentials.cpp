#include "service/credentials.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "app/context.hpp"
#include "app/store.hpp"
#include "runtime/limited_call.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

// Keyring entries are named by their service and user names.
using EntryKey = std::pair<std::string, std::string>;

class TimeLimitedStore final : public CredentialStore, public std::enable_shared_from_this<TimeLimitedStore> {
 public:
  TimeLimitedStore(std::shared_ptr<CredentialStore> store, Clock::Duration limit)
      : store_(std::move(store)), limit_(limit) {}

  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view user) override {
    return ask<std::optional<std::string>>(
        [store = store_, service = std::string(service), user = std::string(user)] {
          return store->read(service, user);
        },
        std::nullopt);
  }

  std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                         std::string_view secret) override {
    return ask<void>([store = store_, service = std::string(service), user = std::string(user),
                      secret = std::string(secret)] { return store->write(service, user, secret); },
                     std::nullopt);
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    return ask<void>(
        [store = store_, service = std::string(service), user = std::string(user)] {
          return store->remove(service, user);
        },
        EntryKey(service, user));
  }

 private:
  // A removal asked for while the store does not answer is owed: the call given up on
  // may still store a secret once its prompt is answered, so the entry is removed as
  // soon as that call comes back.
  template <class T>
  std::expected<T, std::string> ask(std::function<std::expected<T, std::string>()> call,
                                    std::optional<EntryKey> removal) {
    {
      std::lock_guard lock(mutex_);
      if (unanswered_ > 0) {
        if (removal) owed_.insert(*removal);
        return std::unexpected(std::string(CREDENTIALS_LATE));
      }
    }
    LateAnswer on_late{
        [this, &removal] {
          std::lock_guard lock(mutex_);
          if (unanswered_++ == 0)
            log::to("credentials").warn("{}, the token file is used until it answers", CREDENTIALS_LATE);
          if (removal) owed_.insert(*removal);
        },
        [self = shared_from_this()] { self->settle_owed(); }};
    return call_with_limit<T>(limit_, std::move(call), CREDENTIALS_LATE, std::move(on_late));
  }

  // On the thread of a call that came back late: the removals owed since, then the
  // store is asked again.
  void settle_owed() {
    for (;;) {
      std::set<EntryKey> owed;
      {
        std::lock_guard lock(mutex_);
        if (owed_.empty()) {
          if (--unanswered_ == 0) log::to("credentials").info("the Secret Service answers again");
          return;
        }
        owed.swap(owed_);
      }
      for (const auto& [service, user] : owed) {
        if (auto removed = store_->remove(service, user); removed)
          log::to("credentials").info("entry removed once the Secret Service answered: {} {}", service, user);
        else
          log::to("credentials").warn("entry not removed once the Secret Service answered ({}): {} {}",
                                      removed.error(), service, user);
      }
    }
  }

  std::shared_ptr<CredentialStore> store_;
  Clock::Duration limit_;
  std::mutex mutex_;
  int unanswered_ = 0;  // calls given up on that have not come back
  std::set<EntryKey> owed_;
};

std::optional<std::string> read_token_file(const std::filesystem::path& data) {
  auto bytes = read_state_bytes(data / TOKEN_FILE);
  if (!bytes || !*bytes || !is_valid_utf8(**bytes)) return std::nullopt;
  auto token = trim_space(**bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::expected<void, std::string> write_token_file(const std::filesystem::path& data, std::string_view token) {
  std::filesystem::path file = data / TOKEN_FILE;
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  return replace_file(file, temporary, token);
}

}  // namespace

std::shared_ptr<CredentialStore> time_limited(std::shared_ptr<CredentialStore> store, Clock::Duration limit) {
  return std::make_shared<TimeLimitedStore>(std::move(store), limit);
}

std::optional<std::string> load_device_token(CredentialStore& store, const std::filesystem::path& data) {
  // The file is written only when the store failed, and a write of the entry removes
  // it: a file is newer than any entry, which may be one the store took in after the
  // program had given up on it.
  if (auto token = read_token_file(data)) {
    (void)store.remove(IDENTIFIER, TOKEN_USER);
    return token;
  }
  if (auto secret = store.read(IDENTIFIER, TOKEN_USER); secret && *secret && !(*secret)->empty())
    return **secret;
  return std::nullopt;
}

std::expected<void, std::string> store_device_token(CredentialStore& store, const std::filesystem::path& data,
                                                    std::string_view token) {
  auto written = store.write(IDENTIFIER, TOKEN_USER, token);
  if (written) {
    std::error_code ec;
    std::filesystem::remove(data / TOKEN_FILE, ec);
    if (!ec) return {};
    // A file left there would be taken before the entry: it gets the new token too.
    return write_token_file(data, token);
  }
  log::to("credentials").warn("Secret Service unavailable ({}), token kept in the app data folder", written.error());
  (void)store.remove(IDENTIFIER, TOKEN_USER);
  return write_token_file(data, token);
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
