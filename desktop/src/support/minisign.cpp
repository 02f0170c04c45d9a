/*
 * Checks a minisign signature file against a minisign public key file and the signed data, using
 * libsodium for base64, Ed25519 and BLAKE2b. Both inputs are base64-decoded as whole files, split
 * into lines, and their binary lines decoded again into fixed-size structs. verify_minisign first
 * requires matching key ids. It then checks the data signature, made over the data itself or over
 * its 64-byte BLAKE2b hash in the prehashed form. Last, it checks the global signature over the
 * signature bytes followed by the trusted comment, and returns that comment.
 */
#include "support/minisign.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace brelvano {
namespace {

// Both the key blob and the signature blob carry this id right after their two algorithm bytes.
constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::string_view UNTRUSTED = "untrusted comment:";
// The trailing space belongs to the prefix, so the stored comment starts after it.
constexpr std::string_view TRUSTED = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, KEY_ID_BYTES> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// prehashed is set by the "ED" tag, and global_signature signs the signature bytes followed by
// trusted_comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, KEY_ID_BYTES> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// A buffer as long as the input is always large enough, since base64 decodes to fewer bytes.
// Whitespace is skipped, and any failed decode gives nullopt.
std::optional<std::string> from_base64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// Splits at \n and strips one trailing \r so CRLF files parse too; a final newline adds no empty
// line, but blank lines inside the text are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies N bytes without a bounds check and moves the view past them, so callers check the blob
// length first.
template <std::size_t N>
void take(std::string_view& bytes, std::array<unsigned char, N>& into) {
  std::memcpy(into.data(), bytes.data(), N);
  bytes.remove_prefix(N);
}

std::optional<PublicKey> parse_public_key(std::string_view encoded) {
  auto file = from_base64(encoded);
  if (!file) return std::nullopt;
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED)) return std::nullopt;
  auto blob = from_base64(lines[1]);
  // The blob must be exactly 2 + 8 + 32 = 42 bytes: the "Ed" tag, the key id, then the Ed25519
  // public key.
  if (!blob || blob->size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES || !blob->starts_with("Ed"))
    return std::nullopt;
  std::string_view rest = std::string_view(*blob).substr(2);
  PublicKey key;
  take(rest, key.id);
  take(rest, key.key);
  return key;
}

std::optional<Signature> parse_signature(std::string_view encoded) {
  auto file = from_base64(encoded);
  if (!file) return std::nullopt;
  auto lines = lines_of(*file);
  // Four lines are needed: the untrusted comment, the signature blob, the trusted comment and the
  // global signature.
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) return std::nullopt;
  auto blob = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // The blob must be 2 + 8 + 64 = 74 bytes, and the global signature must be 64 bytes.
  if (!blob || blob->size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return std::nullopt;
  Signature signature;
  // "ED" marks a signature over the BLAKE2b hash of the data, while "Ed" signs the data itself;
  // any other tag is rejected.
  if (blob->starts_with("ED"))
    signature.prehashed = true;
  else if (!blob->starts_with("Ed"))
    return std::nullopt;
  std::string_view rest = std::string_view(*blob).substr(2);
  take(rest, signature.key_id);
  take(rest, signature.signature);
  // Kept byte for byte as written, because the global signature covers exactly these bytes.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
  std::string_view global_rest = *global;
  take(global_rest, signature.global_signature);
  return signature;
}

bool verifies(const std::array<unsigned char, crypto_sign_BYTES>& signature, std::string_view message,
              const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

std::expected<std::string, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                        std::string_view data) {
  // sodium_init may be called repeatedly; only a negative result means libsodium cannot be used.
  if (sodium_init() < 0) return std::unexpected(std::string("the signature library cannot start"));
  auto key = parse_public_key(public_key);
  if (!key) return std::unexpected(std::string("the public key is not a minisign key"));
  auto parsed = parse_signature(signature);
  if (!parsed) return std::unexpected(std::string("the signature is not a minisign signature"));
  // Ids are compared before any cryptography, so a signature made with another key fails with its
  // own message.
  if (parsed->key_id != key->id) return std::unexpected(std::string("the signature was made with another key"));

  std::string digest;
  std::string_view message = data;
  if (parsed->prehashed) {
    // For prehashed signatures, the unkeyed 64-byte BLAKE2b hash of the data is the message that
    // was signed.
    digest.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    message = digest;
  }
  if (!verifies(parsed->signature, message, *key)) return std::unexpected(std::string("the signature does not verify"));

  // The global signature covers the 64 signature bytes followed by the trusted comment, so neither
  // can be paired with a different other half.
  std::string bound(reinterpret_cast<const char*>(parsed->signature.data()), parsed->signature.size());
  bound += parsed->trusted_comment;
  if (!verifies(parsed->global_signature, bound, *key))
    return std::unexpected(std::string("the trusted comment does not verify"));
  // The comment is returned only after both signatures have verified.
  return std::move(parsed->trusted_comment);
}

}  // namespace brelvano
