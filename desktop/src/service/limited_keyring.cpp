/*
 * Wraps a CredentialStore so that each read, write and remove runs through call_with_limit with
 * one fixed time limit. The three operations all go through ask, which shares a mutex-guarded
 * count of calls that ran past the limit and have not come back. While that count is above zero,
 * ask fails at once with CREDENTIALS_LATE and the keyring is not reached. came_back lowers the
 * count, and the call that brings it to zero runs the answers_again hook. Instances must be owned
 * by a shared_ptr because ask uses shared_from_this; time_limited builds them that way.
 */
#include "service/limited_keyring.hpp"

#include "runtime/limited_call.hpp"
#include "support/log.hpp"

namespace brelvano {

LimitedKeyring::LimitedKeyring(std::shared_ptr<CredentialStore> keyring, Clock::Duration limit,
                               std::function<void()> answers_again)
    : keyring_(std::move(keyring)), limit_(limit), answers_again_(std::move(answers_again)) {}

// The call within the time limit; at once the late error while another call is out.
template <class T>
std::expected<T, std::string> LimitedKeyring::ask(std::function<std::expected<T, std::string>()> call) {
  {
    std::lock_guard lock(mutex_);
    // Fails fast so that no new call piles up behind a keyring that already hangs.
    if (unanswered_ > 0) return std::unexpected(std::string(CREDENTIALS_LATE));
  }
  // The first closure counts one more call given up on. The post-increment logs the warning only
  // on the step from 0 to 1. The second closure holds a shared_ptr to this object, so it stays
  // alive until a late call returns, even after every other owner has let go.
  LateAnswer<T> on_late{[this] {
                          std::lock_guard lock(mutex_);
                          if (unanswered_++ == 0)
                            log::to("credentials").warn("{}, the token file is used until it answers", CREDENTIALS_LATE);
                        },
                        [self = shared_from_this()](auto) { self->came_back(); }};
  return call_with_limit<T>(limit_, std::move(call), CREDENTIALS_LATE, std::move(on_late));
}

std::expected<std::optional<std::string>, std::string> LimitedKeyring::read(std::string_view service,
                                                                            std::string_view user, Unlock unlock) {
  // The views are copied into owned strings inside the closure. The call may run on another thread
  // after the caller's strings are gone.
  return ask<std::optional<std::string>>(
      [keyring = keyring_, service = std::string(service), user = std::string(user), unlock] {
        return keyring->read(service, user, unlock);
      });
}

std::expected<void, std::string> LimitedKeyring::write(std::string_view service, std::string_view user,
                                                       std::string_view secret, Unlock unlock) {
  return ask<void>([keyring = keyring_, service = std::string(service), user = std::string(user),
                    secret = std::string(secret), unlock] { return keyring->write(service, user, secret, unlock); });
}

std::expected<void, std::string> LimitedKeyring::remove(std::string_view service, std::string_view user,
                                                        Unlock unlock) {
  return ask<void>([keyring = keyring_, service = std::string(service), user = std::string(user), unlock] {
    return keyring->remove(service, user, unlock);
  });
}

// On the thread of a call that came back late.
void LimitedKeyring::came_back() {
  {
    std::lock_guard lock(mutex_);
    // Only the call that brings the count to zero goes on. With two late calls, the first to
    // return leaves 1 and stops; the second leaves 0 and runs the hook.
    if (--unanswered_ > 0) return;
  }
  // Told first: once the line is logged, what it set going is under way.
  if (answers_again_) answers_again_();
  log::to("credentials").info("the Secret Service answers again");
}

// make_shared is required, because ask calls shared_from_this, and that needs a shared owner.
std::shared_ptr<LimitedKeyring> time_limited(std::shared_ptr<CredentialStore> keyring, Clock::Duration limit,
                                             std::function<void()> answers_again) {
  return std::make_shared<LimitedKeyring>(std::move(keyring), limit, std::move(answers_again));
}

}  // namespace brelvano
