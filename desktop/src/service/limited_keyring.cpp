#include "service/limited_keyring.hpp"

#include <ranges>

#include <fmt/format.h>

#include "runtime/limited_call.hpp"
#include "support/log.hpp"

namespace brelvano {
namespace {

bool is_locked(const std::string& error) { return error == CREDENTIALS_LOCKED; }

void warn_read_locked(const std::pair<std::string, std::string>& key) {
  log::to("credentials").warn("the keyring is locked: {} {} is read once it is unlocked", key.first, key.second);
}

void warn_removal_locked(const std::pair<std::string, std::string>& key) {
  log::to("credentials")
      .warn("entry not removed, the keyring is locked: {} {}; it is removed once the keyring is unlocked, or by hand "
            "as the removal checklist says (docs/install-and-removal.md)",
            key.first, key.second);
}

bool holds_secret(const std::expected<std::optional<std::string>, std::string>& read) {
  return read && *read && !(*read)->empty();
}

}  // namespace

LimitedKeyring::LimitedKeyring(std::shared_ptr<CredentialStore> keyring, Clock::Duration limit,
                               KeyringFollowUps follow_ups)
    : keyring_(std::move(keyring)), limit_(limit), follow_ups_(std::move(follow_ups)) {}

std::expected<std::optional<std::string>, std::string> LimitedKeyring::read(std::string_view service,
                                                                            std::string_view user, Unlock unlock) {
  EntryKey key(service, user);
  {
    std::lock_guard lock(mutex_);
    if (unanswered_ > 0) {
      owed_reads_.try_emplace(key, false);
      return std::unexpected(std::string(CREDENTIALS_LATE));
    }
  }
  // Given up on, the read is owed: the secret it would have brought is read again
  // once the keyring answers (its unlock window answered late leaves it unlocked).
  LateAnswer<std::optional<std::string>> on_late{[this, &key] {
                                                   std::lock_guard lock(mutex_);
                                                   gave_up();
                                                   owed_reads_.try_emplace(key, false);
                                                 },
                                                 [self = shared_from_this()](auto answer) {
                                                   self->came_back(answer.has_value());
                                                 }};
  auto answer = call_with_limit<std::optional<std::string>>(
      limit_, [keyring = keyring_, key, unlock] { return keyring->read(key.first, key.second, unlock); },
      CREDENTIALS_LATE, std::move(on_late));
  std::lock_guard lock(mutex_);
  if (answer)
    owed_reads_.erase(key);
  else if (is_locked(answer.error()))
    owe_locked(owed_reads_, key, warn_read_locked);
  return answer;
}

std::expected<void, std::string> LimitedKeyring::write(std::string_view service, std::string_view user,
                                                       std::string_view secret, Unlock unlock) {
  EntryKey key(service, user);
  {
    std::lock_guard lock(mutex_);
    if (unanswered_ > 0) return std::unexpected(std::string(CREDENTIALS_LATE));
  }
  // A write that lands late is not owed anything: a removal asked for meanwhile is,
  // and it comes after the write.
  LateAnswer<void> on_late{[this] {
                             std::lock_guard lock(mutex_);
                             gave_up();
                           },
                           [self = shared_from_this()](auto answer) { self->came_back(answer.has_value()); }};
  auto done = call_with_limit<void>(
      limit_,
      [keyring = keyring_, key, secret = std::string(secret), unlock] {
        return keyring->write(key.first, key.second, secret, unlock);
      },
      CREDENTIALS_LATE, std::move(on_late));
  if (done) {
    std::lock_guard lock(mutex_);
    owed_reads_.erase(key);
    owed_removals_.erase(key);
  }
  return done;
}

std::expected<void, std::string> LimitedKeyring::remove(std::string_view service, std::string_view user,
                                                        Unlock unlock) {
  EntryKey key(service, user);
  {
    std::lock_guard lock(mutex_);
    if (unanswered_ > 0) {
      owed_removals_.try_emplace(key, false);
      return std::unexpected(std::string(CREDENTIALS_LATE));
    }
  }
  // The call given up on may still store a secret once its prompt is answered, so the
  // entry is removed as soon as that call comes back.
  LateAnswer<void> on_late{[this, &key] {
                             std::lock_guard lock(mutex_);
                             gave_up();
                             owed_removals_.try_emplace(key, false);
                           },
                           [self = shared_from_this()](auto answer) { self->came_back(answer.has_value()); }};
  auto done = call_with_limit<void>(
      limit_, [keyring = keyring_, key, unlock] { return keyring->remove(key.first, key.second, unlock); },
      CREDENTIALS_LATE, std::move(on_late));
  std::lock_guard lock(mutex_);
  if (done)
    owed_removals_.erase(key);
  else if (is_locked(done.error()))
    owe_locked(owed_removals_, key, warn_removal_locked);
  return done;
}

void LimitedKeyring::retry_owed() {
  Owed reads, removals;
  {
    std::lock_guard lock(mutex_);
    if (unanswered_ > 0) return;
    reads = owed_reads_;
    removals = owed_removals_;
  }
  // Through the time limit: a keyring that hangs again leaves them owed.
  for (const auto& key : reads | std::views::keys) {
    auto got = read(key.first, key.second, Unlock::leave_locked);
    if (holds_secret(got) && follow_ups_.secret_found) follow_ups_.secret_found(key.first, key.second, std::move(**got));
  }
  for (const auto& key : removals | std::views::keys)
    if (remove(key.first, key.second, Unlock::leave_locked))
      log::to("credentials").info("entry removed once the keyring was unlocked: {} {}", key.first, key.second);
}

// Under the lock.
void LimitedKeyring::gave_up() {
  if (unanswered_++ == 0)
    log::to("credentials").warn("{}, the token file is used until it answers", CREDENTIALS_LATE);
}

// On the thread of a call that came back late: what is owed is tried (reads first, so
// that a secret is read before its entry goes), as long as more comes owed meanwhile;
// what stays locked stays owed.
void LimitedKeyring::came_back(bool answered) {
  Owed still_reads, still_removals;
  for (;;) {
    Owed reads, removals;
    {
      std::lock_guard lock(mutex_);
      reads.swap(owed_reads_);
      removals.swap(owed_removals_);
      if (reads.empty() && removals.empty()) {
        owed_reads_.merge(still_reads);
        owed_removals_.merge(still_removals);
        if (--unanswered_ > 0) return;
        break;
      }
    }
    try_owed(reads, removals, still_reads, still_removals);
  }
  if (answered && follow_ups_.answers_again) follow_ups_.answers_again();
  log::to("credentials").info("the Secret Service answers again");
}

// Under the lock: owed until the keyring is unlocked, said once.
void LimitedKeyring::owe_locked(Owed& owed, const EntryKey& key, void (*warn)(const EntryKey&)) {
  bool& warned = owed.try_emplace(key, false).first->second;
  if (!warned) {
    warned = true;
    warn(key);
  }
}

// Straight to the keyring, on a late call's thread while later calls fail at once.
void LimitedKeyring::try_owed(const Owed& reads, const Owed& removals, Owed& still_reads, Owed& still_removals) {
  for (const auto& [key, warned] : reads) {
    auto got = keyring_->read(key.first, key.second, Unlock::leave_locked);
    if (holds_secret(got)) {
      if (follow_ups_.secret_found) follow_ups_.secret_found(key.first, key.second, std::move(**got));
    } else if (!got && is_locked(got.error())) {
      if (!warned) warn_read_locked(key);
      still_reads.emplace(key, true);
    }
  }
  for (const auto& [key, warned] : removals) {
    auto gone = keyring_->remove(key.first, key.second, Unlock::leave_locked);
    if (gone) {
      log::to("credentials").info("entry removed once the Secret Service answered: {} {}", key.first, key.second);
    } else if (is_locked(gone.error())) {
      if (!warned) warn_removal_locked(key);
      still_removals.emplace(key, true);
    } else {
      log::to("credentials")
          .warn("entry not removed once the Secret Service answered ({}): {} {}", gone.error(), key.first, key.second);
    }
  }
}

std::shared_ptr<LimitedKeyring> time_limited(std::shared_ptr<CredentialStore> keyring, Clock::Duration limit,
                                             KeyringFollowUps follow_ups) {
  return std::make_shared<LimitedKeyring>(std::move(keyring), limit, std::move(follow_ups));
}

}  // namespace brelvano
