// The device token at rest: the system's secret store first, the file "device-token"
// in the data folder when the store cannot be used or does not answer in time.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "runtime/clock.hpp"

namespace brelvano {

inline constexpr std::string_view TOKEN_USER = "device-token";
inline constexpr std::string_view TOKEN_FILE = "device-token";
inline constexpr std::chrono::seconds CREDENTIAL_TIME_LIMIT{10};
inline constexpr std::string_view CREDENTIALS_LATE = "the Secret Service did not answer in time";

// The store with a time limit (real) on every call: a keyring can hang for good (no
// session bus where the library starts one, an unlock prompt nobody answers). Each
// call runs on a thread of its own; the first that runs out of time is logged and
// makes the store unavailable until that call comes back, so later calls fail at once
// and the token file serves instead. The entries removed meanwhile are removed once it
// is back: what the late call stored is never left behind.
std::shared_ptr<CredentialStore> time_limited(std::shared_ptr<CredentialStore> store, Clock::Duration limit);

// The token found at start: the file's text trimmed of white space, and then the
// store's entry is removed (an older one); without a file, the store's entry unless it
// is empty or fails.
std::optional<std::string> load_device_token(CredentialStore& store, const std::filesystem::path& data);

// Keeps the token in the secret store and removes an older file (or, when it cannot be
// removed, writes the token into it as well); when the store fails, in the file (0600)
// instead, and the store's entry is removed. The error is the file system's text.
std::expected<void, std::string> store_device_token(CredentialStore& store, const std::filesystem::path& data,
                                                    std::string_view token);

// Removes the entry and the file; failures are ignored.
void delete_device_token(CredentialStore& store, const std::filesystem::path& data);

// Removes the file; failures (a missing file included) are ignored.
void remove_token_file(const std::filesystem::path& data);

}  // namespace brelvano
