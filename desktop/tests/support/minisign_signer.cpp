/*
 * Builds throw-away minisign key pairs and signatures with libsodium, so tests can sign packages
 * without a stored secret. The constructor creates an Ed25519 key and a random eight-byte key id,
 * then writes the .pub text and base64-encodes it once more, because the updater's configuration
 * holds that form. `sign` signs either the data or its BLAKE2b hash, then signs that signature
 * together with the trusted comment. It returns the four-line .sig text, also base64-encoded as a
 * whole.
 */
#include "support/minisign_signer.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace brelvano::testing {
namespace {

std::string bytes_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The encoded length libsodium reports counts a terminating zero, and the resize below removes
  // it again.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

MinisignSigner::MinisignSigner() {
  // A negative result means libsodium failed to start; zero or one are both usable.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(id_.data(), id_.size());
  // The key blob is the algorithm tag, the 8-byte id and the 32-byte public key, the same layout
  // the signature blob uses for tag and id.
  std::string blob = "Ed" + bytes_of(id_.data(), id_.size()) + bytes_of(public_.data(), public_.size());
  public_key_ = base64(fmt::format("untrusted comment: minisign public key\n{}\n", base64(blob)));
}

std::string MinisignSigner::sign(std::string_view data, bool prehash, std::string_view trusted_comment) const {
  std::string message(data);
  if (prehash) {
    // Prehashing replaces the message with the 64-byte BLAKE2b digest of the data, and only that
    // digest is signed.
    message.assign(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_.data());
  // The global signature covers the data signature followed by the trusted comment, so editing the
  // comment breaks it.
  std::string bound = bytes_of(signature.data(), signature.size()) + std::string(trusted_comment);
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(bound.data()), bound.size(),
                       secret_.data());
  std::string blob =
      (prehash ? "ED" : "Ed") + bytes_of(id_.data(), id_.size()) + bytes_of(signature.data(), signature.size());
  return base64(fmt::format("untrusted comment: signature from a test key\n{}\ntrusted comment: {}\n{}\n",
                            base64(blob), trusted_comment, base64(bytes_of(global.data(), global.size()))));
}

std::string MinisignSigner::sign_release(std::string_view data, std::string_view version) const {
  // Always prehashed; the version appears twice, in the file name and in its own field.
  return sign(data, true, fmt::format("timestamp:1700000000\tfile:brelvano-connect-{}\tversion:{}", version, version));
}

}  // namespace brelvano::testing
