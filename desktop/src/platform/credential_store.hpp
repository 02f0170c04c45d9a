// The system's secret store, holding the device token (Secret Service on Linux).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brelvano {

// Whether a call may have a locked keyring ask for its password (the desktop shows its
// unlock window and the call waits for the user), or leaves it locked.
enum class Unlock : bool { leave_locked, ask };

// The error of a call that found its entry locked and left it so: the password was not
// asked for, or the unlock window was cancelled. A write that may not ask gets it also
// where the keyring would ask for a new password (no keyring yet).
inline constexpr std::string_view CREDENTIALS_LOCKED = "the keyring is locked";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret; none when there is no entry; CREDENTIALS_LOCKED when there is
  // one but it stays locked; another error when the store failed.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user,
                                                                      Unlock unlock) = 0;
  // Replaces the entry's secret.
  virtual std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                                 std::string_view secret, Unlock unlock) = 0;
  // Succeeds only when no entry of the names is left (none was there, or all went);
  // CREDENTIALS_LOCKED when one stays locked.
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view user,
                                                  Unlock unlock) = 0;
};

}  // namespace brelvano
