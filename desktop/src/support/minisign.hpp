// Checking a minisign signature: an Ed25519 signature of the data (or of its
// BLAKE2b-512 hash) made by the key whose id it names, and a second signature that
// binds the trusted comment to the first.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brelvano {

// `public_key` and `signature` are the base64 text of a whole minisign .pub and .sig
// file. The trusted comment, once both signatures hold; or why they do not.
std::expected<std::string, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                        std::string_view data);

}  // namespace brelvano
