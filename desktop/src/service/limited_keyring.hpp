// The keyring as the program uses it: a time limit on every call.
//
// A keyring can hang for good (no session bus where the library starts one) or wait on
// its unlock window for as long as the user takes. Each call runs on a thread of its
// own; the first that runs out of time is logged, and later calls fail at once (the
// token file serves) until it comes back. What a late call may still do once it comes
// back (a write that lands, an unlock window answered late that leaves the keyring
// open) is for the caller to look at again: it is told when the keyring answers again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "runtime/clock.hpp"

namespace brelvano {

inline constexpr std::string_view CREDENTIALS_LATE = "the Secret Service did not answer in time";

class LimitedKeyring final : public CredentialStore, public std::enable_shared_from_this<LimitedKeyring> {
 public:
  // `answers_again` runs on the thread of the last late call once it came back, with an
  // answer or a refusal (an unlock window cancelled late): what rests is looked at again.
  // It must not wait for another keyring call.
  LimitedKeyring(std::shared_ptr<CredentialStore> keyring, Clock::Duration limit, std::function<void()> answers_again);

  std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user,
                                                              Unlock unlock) override;
  std::expected<void, std::string> write(std::string_view service, std::string_view user, std::string_view secret,
                                         Unlock unlock) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view user, Unlock unlock) override;

 private:
  template <class T>
  std::expected<T, std::string> ask(std::function<std::expected<T, std::string>()> call);
  void came_back();

  std::shared_ptr<CredentialStore> keyring_;
  Clock::Duration limit_;
  std::function<void()> answers_again_;
  std::mutex mutex_;
  int unanswered_ = 0;  // calls given up on that have not come back
};

std::shared_ptr<LimitedKeyring> time_limited(std::shared_ptr<CredentialStore> keyring, Clock::Duration limit,
                                             std::function<void()> answers_again = {});

}  // namespace brelvano
