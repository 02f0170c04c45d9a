/*
 * Computes SHA-256 through OpenSSL's EVP interface and returns it as lower-case hex, either over
 * bytes in memory or over a file read in 1 MiB blocks. Both paths share start_digest and
 * finish_hex. The context is owned by a unique_ptr, so it is freed on every return, including the
 * error returns.
 */
#include "support/sha256.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace brelvano {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest start_digest() {
  Digest ctx(EVP_MD_CTX_new());
  // A failure to allocate or to initialise the context is reported as bad_alloc.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
  return ctx;
}

std::string finish_hex(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  // For SHA-256 the length is 32, so the text is 64 characters.
  EVP_DigestFinal_ex(ctx, out.data(), &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: the byte 0xA7 gives "a7".
    text.push_back(hex[out[i] >> 4]);
    text.push_back(hex[out[i] & 0x0F]);
  }
  return text;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  auto ctx = start_digest();
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return finish_hex(ctx.get());
}

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; the error then
  // carries strerror's text.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto ctx = start_digest();
  // One 1 MiB heap block is reused for every read.
  std::unique_ptr<char[]> block(new char[1 << 20]);
  for (;;) {
    ssize_t got = ::read(fd, block.get(), 1 << 20);
    if (got < 0) {
      // An interrupted read is retried. Any other error is captured as text before close can
      // change errno.
      if (errno == EINTR) continue;
      std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), block.get(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return finish_hex(ctx.get());
}

}  // namespace brelvano
