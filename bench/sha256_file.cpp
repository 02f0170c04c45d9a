// Prints the document key of a file the way sha256sum prints its digest.
#include <cstdio>

#include <fmt/format.h>

#include "support/sha256.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sha256-file FILE\n", stderr);
    return 64;
  }
  auto key = brelvano::sha256_file_hex(argv[1]);
  if (!key) {
    fmt::print(stderr, "{}: {}\n", argv[1], key.error());
    return 1;
  }
  fmt::print("{}  {}\n", *key, argv[1]);
  return 0;
}
