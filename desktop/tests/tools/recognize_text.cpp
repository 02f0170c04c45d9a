// A check for people: what the recogniser makes of a text file, bit by bit, and the
// folder intake's decision on it.
//
//   recognize-text TEXT-FILE [--origin WORD] [--trusted] [--settings settings.json]
//
// The text is what `brelvano-connect --extract-text PDF TEXT-FILE` wrote; the
// origin is one of myjack-temp, system-temp, downloads, watched-folder (default
// downloads); the agency's lists come from the settings file when one is given.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/settings.hpp"
#include "pipeline/recognize.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace {

using namespace brelvano;

int usage() {
  std::fputs("usage: recognize-text TEXT-FILE [--origin WORD] [--trusted] [--settings settings.json]\n", stderr);
  return 64;
}

std::string kind_text(std::optional<PaperworkKind> kind) {
  return kind ? std::string(rec::word(*kind)) : std::string("none");
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> file;
  FolderOrigin origin = FolderOrigin::downloads;
  bool trusted = false;
  RecognitionProfile profile;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--trusted") {
      trusted = true;
    } else if (argument == "--origin" && i + 1 < argc) {
      auto word = rec::from_word<FolderOrigin>(argv[++i]);
      if (!word) return usage();
      origin = *word;
    } else if (argument == "--settings" && i + 1 < argc) {
      auto bytes = read_file_bytes(argv[++i]);
      auto settings = bytes ? rec::parse<Settings>(*bytes) : std::unexpected(bytes.error());
      if (!settings) {
        fmt::print(stderr, "settings not read: {}\n", settings.error());
        return 1;
      }
      profile = recognition_profile(*settings);
    } else if (!file && !argument.starts_with("--")) {
      file = std::string(argument);
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  auto bytes = read_file_bytes(*file);
  if (!bytes) {
    fmt::print(stderr, "{}: {}\n", *file, bytes.error());
    return 1;
  }
  std::string text = lossy_utf8(*bytes);

  TravelScore score = travel_score(text, profile);
  auto bit = [&](TravelScore mask) { return (score & mask) ? 1 : 0; };
  fmt::print("order numbers: {}\n", count_order_markers(text));
  fmt::print("paperwork: {} (trusted: {})\n", kind_text(paperwork_kind(text, profile.non_travel, false)),
             kind_text(paperwork_kind(text, profile.non_travel, true)));
  fmt::print("score: 0x{:08x}\n", score);
  fmt::print("  booking marker  {}\n  agency          {}\n  travel keyword  {}\n  paperwork       {}\n",
             bit(SCORE_BOOKING_MARKER), bit(SCORE_AGENCY), bit(SCORE_TRAVEL_KEYWORD), bit(SCORE_PAPERWORK));
  fmt::print("travel document: {}\n", is_travel_document(score) ? "yes" : "no");
  auto refusal = judge_extracted_text(text, profile, origin, trusted);
  std::string decision = !refusal ? std::string("accept")
                         : refusal->kind
                             ? fmt::format("refuse {} ({})", rec::word(refusal->reason), rec::word(*refusal->kind))
                             : fmt::format("refuse {}", rec::word(refusal->reason));
  fmt::print("decision ({}{}): {}\n", rec::word(origin), trusted ? ", trusted" : "", decision);
  return 0;
}
