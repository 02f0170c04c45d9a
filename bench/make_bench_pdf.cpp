// Writes the multi-page PDF the text extraction is timed on: PAGES pages of a
// travel booking's dense text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/test_support.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make-bench-pdf OUTPUT PAGES\n", stderr);
    return 64;
  }
  int pages = std::atoi(argv[2]);
  std::vector<std::string> texts;
  for (int page = 1; page <= pages; ++page) {
    std::string text;
    for (int line = 1; line <= 26; ++line) {
      text += fmt::format("{:03}.{:02} Reisebestätigung Vorgang {} · Hinflug München – Palma\n", page, line,
                          100000 + page * 100 + line);
      text += fmt::format("Hotel Seeblick, Halbpension, Transfer · Tel. +49 (0) 89 123 456 {}\n", line % 10);
    }
    texts.push_back(std::move(text));
  }
  brelvano::testing::write_pdf(argv[1], texts);
  return 0;
}
