// Throw-away minisign key pairs for tests: packages are signed in the test, no
// private key is ever kept.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <sodium.h>

namespace brelvano::testing {

class MinisignSigner {
 public:
  MinisignSigner();
  // The base64 text of the .pub file, as the updater's configuration holds it.
  const std::string& public_key() const { return public_key_; }
  // The base64 text of the .sig file for the data; `prehash` signs its BLAKE2b hash
  // ("ED"), else the data itself ("Ed").
  std::string sign(std::string_view data, bool prehash = true,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:update") const;
  // A release package's signature: its trusted comment names the version.
  std::string sign_release(std::string_view data, std::string_view version) const;

 private:
  std::array<unsigned char, 8> id_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::string public_key_;
};

std::string base64(std::string_view bytes);

}  // namespace brelvano::testing
