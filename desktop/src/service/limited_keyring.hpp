// The keyring as the program uses it: a time limit on every call, and what the keyring
// still owes once it did not answer in time or stayed locked.
//
// A keyring can hang for good (no session bus where the library starts one) or wait on
// its unlock window for as long as the user takes. Each call runs on a thread of its
// own; the first that runs out of time is logged, and later calls fail at once (the
// token file serves) until it comes back. A keyring that stays locked refuses what it
// holds. Either way something is owed: a read whose secret the program still wants, a
// removal that has not happened. What is owed is tried again without asking for the
// password, as soon as the late call is back and whenever `retry_owed` runs; a write of
// the entry in time settles both.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credential_store.hpp"
#include "runtime/clock.hpp"

namespace brelvano {

inline constexpr std::string_view CREDENTIALS_LATE = "the Secret Service did not answer in time";

// What the program does with the keyring's answers once it stopped waiting for them.
// Both run on the thread of a keyring call and must not wait for another call.
struct KeyringFollowUps {
  // An owed read found a secret in its entry.
  std::function<void(std::string_view service, std::string_view user, std::string secret)> secret_found;
  // The calls given up on are all back, the last with an answer, and what they left
  // owed was tried: the keyring can be used again.
  std::function<void()> answers_again;
};

class LimitedKeyring final : public CredentialStore, public std::enable_shared_from_this<LimitedKeyring> {
 public:
  LimitedKeyring(std::shared_ptr<CredentialStore> keyring, Clock::Duration limit, KeyringFollowUps follow_ups);

  std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user,
                                                              Unlock unlock) override;
  std::expected<void, std::string> write(std::string_view service, std::string_view user, std::string_view secret,
                                         Unlock unlock) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view user, Unlock unlock) override;

  // Tries the owed reads and removals once more, without asking for the password;
  // nothing while a call is out (its return tries them).
  void retry_owed();

 private:
  using EntryKey = std::pair<std::string, std::string>;
  // Entries owed something, each with whether a locked keyring's warning was logged.
  using Owed = std::map<EntryKey, bool>;

  void gave_up();
  void came_back(bool answered);
  void owe_locked(Owed& owed, const EntryKey& key, void (*warn)(const EntryKey&));
  void try_owed(const Owed& reads, const Owed& removals, Owed& still_reads, Owed& still_removals);

  std::shared_ptr<CredentialStore> keyring_;
  Clock::Duration limit_;
  KeyringFollowUps follow_ups_;
  std::mutex mutex_;
  int unanswered_ = 0;  // calls given up on that have not come back
  Owed owed_reads_;
  Owed owed_removals_;
};

std::shared_ptr<LimitedKeyring> time_limited(std::shared_ptr<CredentialStore> keyring, Clock::Duration limit,
                                             KeyringFollowUps follow_ups = {});

}  // namespace brelvano
