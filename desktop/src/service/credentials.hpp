// The device token at rest: the system's secret store first, the file "device-token"
// in the data folder when the store cannot be used.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace brelvano {

inline constexpr std::string_view TOKEN_USER = "device-token";

// The token found at start: the secret store's entry unless it is empty or fails,
// else the file's text trimmed of white space. Nothing is logged.
std::optional<std::string> load_device_token(CredentialStore& store, const std::filesystem::path& data);

// Removes the entry and the file; failures are ignored.
void delete_device_token(CredentialStore& store, const std::filesystem::path& data);

}  // namespace brelvano
