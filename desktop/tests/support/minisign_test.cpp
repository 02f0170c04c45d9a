/*
 * Tests verify_minisign against the test signer, against hand-altered signatures and against files
 * made by the minisign tool. The helpers decode a base64 .sig text into its lines and re-encode
 * it, so a single line or the binary blob can be changed. Each refused case checks the exact error
 * text, which also tells which check caught it. The tool test needs a `minisign` executable on the
 * PATH and an empty temporary folder.
 */
#include "support/minisign.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "support/minisign_signer.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using testing::base64;
using testing::MinisignSigner;

std::string decoded(std::string_view text) {
  // Decoded bytes are never longer than the text, so a buffer of the text's length is enough; it
  // is then shrunk to the length actually written.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // Newlines are passed as characters to ignore, so wrapped base64 or a trailing newline still
  // decodes.
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), "\n",
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

// The lines of a .sig file given as base64, and back.
std::vector<std::string> lines_of(std::string_view encoded) {
  std::vector<std::string> lines;
  std::string text = decoded(encoded);
  // Each line is taken up to its newline; the signer's text ends every line with one.
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string encoded(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return base64(text);
}

// A signature with its binary part (algorithm, key id, signature) changed.
template <class F>
std::string with_blob(std::string_view signature, F change) {
  auto lines = lines_of(signature);
  std::string blob = decoded(lines[1]);
  change(blob);
  lines[1] = base64(blob);
  return encoded(lines);
}

TEST(Minisign, ValidSignaturesOfBothKinds) {
  MinisignSigner signer;
  std::string data = "the new program\n";
  // One signature is prehashed ("ED") and the other is over the raw data ("Ed"); the third checks
  // empty data with the default prehash.
  EXPECT_TRUE(verify_minisign(signer.public_key(), signer.sign(data, true), data));
  EXPECT_TRUE(verify_minisign(signer.public_key(), signer.sign(data, false), data));
  EXPECT_TRUE(verify_minisign(signer.public_key(), signer.sign(""), ""));
}

TEST(Minisign, RefusedSignatures) {
  MinisignSigner signer;
  MinisignSigner other;
  std::string data = "the new program\n";
  std::string good = signer.sign(data);

  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string data;
    std::string error;
  };
  // Bytes 2 to 9 of the blob are this signer's key id, which are used below to disguise a foreign
  // signature.
  std::string this_id = decoded(lines_of(good)[1]).substr(2, 8);
  auto comment_changed = lines_of(good);
  comment_changed[2] = "trusted comment: timestamp:1800000000\tfile:update";
  // A foreign key's signature is caught by the id check, unless the id is replaced; then it fails
  // at verification. Changing the tag from "ED" to "Ed" makes the hash signature be checked
  // against the raw data, so it fails to verify rather than being rejected as unknown.
  const std::vector<Case> cases = {
      {"changed data", signer.public_key(), good, data + "x", "the signature does not verify"},
      {"hash flag flipped", signer.public_key(), with_blob(good, [](std::string& b) { b[1] = 'd'; }), data,
       "the signature does not verify"},
      {"unknown algorithm", signer.public_key(), with_blob(good, [](std::string& b) { b[1] = 'x'; }), data,
       "the signature is not a minisign signature"},
      {"another key", signer.public_key(), other.sign(data), data, "the signature was made with another key"},
      {"another key under this key's id", signer.public_key(),
       with_blob(other.sign(data), [&](std::string& b) { b.replace(2, 8, this_id); }), data,
       "the signature does not verify"},
      {"trusted comment changed", signer.public_key(), encoded(comment_changed), data,
       "the trusted comment does not verify"},
      {"not a signature", signer.public_key(), base64("hello"), data, "the signature is not a minisign signature"},
      {"not base64", signer.public_key(), "%%%", data, "the signature is not a minisign signature"},
      {"not a key", base64("untrusted comment: x\nAAAA\n"), good, data, "the public key is not a minisign key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE adds the case name to any failure, and ASSERT_FALSE stops before error() is
    // read from a result that has no error.
    auto result = verify_minisign(c.key, c.signature, c.data);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Minisign, SignaturesOfTheMinisignTool) {
  testing::TempDir dir;
  auto run = [&](const std::string& command) { return std::system(command.c_str()); };
  // -W creates the key without a password, so no prompt blocks the test.
  ASSERT_EQ(run(fmt::format("cd '{}' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1", dir.path().string())),
            0);
  testing::write_file(dir / "package", std::string(100000, 'p'));
  // Three signatures of one package: prehashed by default, legacy (-l) over the raw bytes, and one
  // carrying a chosen trusted comment (-t).
  ASSERT_EQ(run(fmt::format("cd '{}' && minisign -S -s key.sec -m package -x hashed.sig >/dev/null 2>&1 && "
                            "minisign -S -l -s key.sec -m package -x legacy.sig >/dev/null 2>&1 && "
                            "minisign -S -s key.sec -m package -x release.sig -t 'version:1.2.0' >/dev/null 2>&1",
                            dir.path().string())),
            0);
  // The tool's files are base64-encoded here because verify_minisign takes the same form the
  // configuration holds.
  std::string key = base64(testing::read_file(dir / "key.pub"));
  std::string package = testing::read_file(dir / "package");
  EXPECT_TRUE(verify_minisign(key, base64(testing::read_file(dir / "hashed.sig")), package));
  EXPECT_TRUE(verify_minisign(key, base64(testing::read_file(dir / "legacy.sig")), package));
  EXPECT_FALSE(verify_minisign(key, base64(testing::read_file(dir / "hashed.sig")), package + "!"));
  // The signed comment comes back for the caller's checks: as a release is signed.
  auto release = verify_minisign(key, base64(testing::read_file(dir / "release.sig")), package);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(*release, "version:1.2.0");
}

TEST(Minisign, TheProductKeyIsAMinisignKey) {
  // The expected error concerns the signature, not the key, which shows that the product key
  // itself was accepted.
  auto result = verify_minisign(UPDATER_PUBLIC_KEY, base64("no signature"), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the signature is not a minisign signature");
}

}  // namespace
}  // namespace brelvano
