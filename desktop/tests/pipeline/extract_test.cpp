// Text extraction through the child process, the extraction mode of the executable
// itself, and the document key.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/extract.hpp"
#include "pipeline/extract_mode.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_pdf;

const std::vector<std::string> BOOKING_PAGES{
    "Reisebestätigung\nVorgang 123456\nHotel Seeblick, Straße am Meer 4",
    "Seite 2\nHinflug Frankfurt – Palma",
};

ExtractResult extract(const ExtractorSetup& setup, const fs::path& pdf, const fs::path& folder) {
  auto runtime = std::make_shared<Runtime>(1, 2);
  auto value = testing::run_on(*runtime, extract_pdf_text(runtime, setup, pdf, folder));
  runtime->stop();
  return value;
}

// A server for a stand-in extractor; started in the test itself, before its runtime.
ExtractorSetup stand_in(ForkServer::Job job, std::chrono::steady_clock::duration deadline = 30s) {
  return {ForkServer::start(job), deadline};
}

void write_output(const std::vector<std::string>& paths, const std::string& text) {
  std::FILE* out = std::fopen(paths.at(1).c_str(), "w");
  if (!out) ::_exit(99);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

// The child's pid where the test reads it, then no end.
int hang_job(const std::vector<std::string>& paths) {
  write_output(paths, std::to_string(::getpid()));
  for (;;) ::pause();
}

int crash_job(const std::vector<std::string>&) {
  ::kill(::getpid(), SIGTERM);
  for (;;) ::pause();
}

int refuse_job(const std::vector<std::string>&) { return EXTRACT_NOT_PDF; }
int unwritable_job(const std::vector<std::string>&) { return EXTRACT_OUTPUT_FAILED; }
int silent_job(const std::vector<std::string>&) { return 0; }

int latin1_job(const std::vector<std::string>& paths) {
  write_output(paths, "Stra\xDF" "e");
  return 0;
}

// What the child got: its arguments, its streams, its limits.
int report_job(const std::vector<std::string>& paths) {
  std::string text = std::to_string(paths.size()) + "|" + paths.at(0) + "\n";
  for (int fd : {0, 1, 2}) {
    std::error_code ec;
    text += fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec).string() + "\n";
  }
  rlimit cpu{}, space{};
  ::getrlimit(RLIMIT_CPU, &cpu);
  ::getrlimit(RLIMIT_AS, &space);
  std::uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // The room the address-space limit leaves beyond the image, in MiB.
  std::uint64_t room = (space.rlim_cur - pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) >> 20;
  text += std::to_string(cpu.rlim_cur) + "\n" + std::to_string(room > 900 && room <= 1024) + "\n";
  write_output(paths, text);
  return 0;
}

bool folder_is_empty(const fs::path& folder) { return fs::is_empty(folder); }

// The executable in its extraction mode, as a person starts it.
int run_mode(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"--extract-text"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return testing::run_program(BRELVANO_EXECUTABLE, all);
}

void make_sparse(const fs::path& path, off_t size) {
  write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// ---- the extraction mode -------------------------------------------------------

TEST(ExtractMode, WritesTheTextOfAGeneratedPdf) {
  TempDir dir;
  write_pdf(dir / "in.pdf", BOOKING_PAGES);
  ASSERT_EQ(run_mode({(dir / "in.pdf").string(), (dir / "out.txt").string(), "ignored"}), EXTRACT_OK);
  std::string text = read_file(dir / "out.txt");
  EXPECT_NE(text.find("Reisebestätigung"), std::string::npos) << text;
  EXPECT_NE(text.find("Straße am Meer"), std::string::npos) << text;
  EXPECT_NE(text.find("Palma"), std::string::npos) << text;
}

TEST(ExtractMode, FailuresEndWithTheirCodeAndWriteNothing) {
  TempDir dir;
  write_pdf(dir / "good.pdf", BOOKING_PAGES);
  std::string pdf = read_file(dir / "good.pdf");
  write_file(dir / "tiny.pdf", "%PDF");
  write_file(dir / "garbage.pdf", std::string(2000, 'x'));
  fs::create_directory(dir / "folder.pdf");
  make_sparse(dir / "over.pdf", EXTRACT_MAX_INPUT_BYTES + 1);
  // Exactly at the cap passes the size test and fails only at the marker test.
  make_sparse(dir / "at-cap.pdf", EXTRACT_MAX_INPUT_BYTES);
  // The marker must end inside the first 1024 bytes.
  write_file(dir / "marker-outside.pdf", std::string(1020, 'x') + pdf);
  write_file(dir / "empty.pdf", "");
  // Nobody writes to it: opening it must not wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);

  struct Case {
    std::vector<std::string> arguments;
    int code;
  };
  const std::string out = (dir / "out.txt").string();
  const std::vector<Case> cases{
      {{}, EXTRACT_USAGE},
      {{(dir / "good.pdf").string()}, EXTRACT_USAGE},
      {{(dir / "missing.pdf").string(), out}, EXTRACT_INPUT_FAILED},
      {{(dir / "folder.pdf").string(), out}, EXTRACT_INPUT_FAILED},
      {{(dir / "fifo.pdf").string(), out}, EXTRACT_INPUT_FAILED},
      {{(dir / "empty.pdf").string(), out}, EXTRACT_NOT_PDF},
      {{(dir / "over.pdf").string(), out}, EXTRACT_INPUT_FAILED},
      {{(dir / "at-cap.pdf").string(), out}, EXTRACT_NOT_PDF},
      {{(dir / "tiny.pdf").string(), out}, EXTRACT_NOT_PDF},
      {{(dir / "garbage.pdf").string(), out}, EXTRACT_NOT_PDF},
      {{(dir / "marker-outside.pdf").string(), out}, EXTRACT_NOT_PDF},
      {{(dir / "good.pdf").string(), (dir / "no-such-folder" / "out.txt").string()}, EXTRACT_OUTPUT_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? std::string("no arguments") : c.arguments.front());
    EXPECT_EQ(run_mode(c.arguments), c.code);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(ExtractMode, FindsTheMarkerAnywhereInTheFirstKilobyte) {
  TempDir dir;
  write_pdf(dir / "good.pdf", BOOKING_PAGES);
  // "%PDF-" from byte 1019 to byte 1023: still inside the window.
  write_file(dir / "prefixed.pdf", std::string(1019, 'x') + read_file(dir / "good.pdf"));
  ASSERT_EQ(run_mode({(dir / "prefixed.pdf").string(), (dir / "out.txt").string()}), EXTRACT_OK);
  EXPECT_NE(read_file(dir / "out.txt").find("Palma"), std::string::npos);
}

TEST(ExtractMode, CutsLongTextsAtACharacterBoundary) {
  std::string exact(EXTRACT_MAX_TEXT_BYTES, 'a');
  EXPECT_EQ(cut_at_char_boundary(exact, EXTRACT_MAX_TEXT_BYTES).size(), EXTRACT_MAX_TEXT_BYTES);
  // "ä" takes bytes 1,048,575 and 1,048,576: it is left out whole.
  std::string spanning = std::string(EXTRACT_MAX_TEXT_BYTES - 1, 'a') + "ä" + "bc";
  EXPECT_EQ(cut_at_char_boundary(spanning, EXTRACT_MAX_TEXT_BYTES).size(), EXTRACT_MAX_TEXT_BYTES - 1);
  std::string ending = std::string(EXTRACT_MAX_TEXT_BYTES - 2, 'a') + "ä" + "bc";
  EXPECT_EQ(cut_at_char_boundary(ending, EXTRACT_MAX_TEXT_BYTES).size(), EXTRACT_MAX_TEXT_BYTES);
}

// ---- the parent side -----------------------------------------------------------

TEST(ExtractPdfText, ReturnsTheTextAndLeavesNoOutputFile) {
  TempDir dir, work;
  write_pdf(dir / "in.pdf", BOOKING_PAGES);
  auto text = extract({testing::extraction_server()}, dir / "in.pdf", work.path());
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_NE(text->find("Vorgang 123456"), std::string::npos) << *text;
  EXPECT_NE(text->find("Hinflug"), std::string::npos) << *text;
  // One form feed after each page.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\f'), 2) << *text;
  EXPECT_EQ(text->back(), '\f');
  EXPECT_EQ(text->find("\f\f"), std::string::npos) << *text;
  EXPECT_TRUE(folder_is_empty(work.path()));
}

TEST(ExtractPdfText, AHangingExtractorIsKilledAndReaped) {
  TempDir dir, work;
  write_file(dir / "in.pdf", "%PDF-1.7\n");
  auto setup = stand_in(hang_job, 300ms);
  auto started = std::chrono::steady_clock::now();
  // The child writes its pid into the output file, which is removed at the end:
  // the pid is taken from the file while the child hangs.
  std::string pid;
  std::thread watch([&] {
    testing::eventually([&] {
      for (const auto& entry : fs::directory_iterator(work.path())) pid = read_file(entry.path());
      return !pid.empty();
    }, 10s);
  });
  auto text = extract(setup, dir / "in.pdf", work.path());
  watch.join();
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), (ExtractFailure{"reader timed out", false}));
  EXPECT_LT(took, 10s);
  ASSERT_FALSE(pid.empty());
  // Not running, and not left as a zombie either.
  EXPECT_FALSE(fs::exists(fs::path("/proc") / pid));
  EXPECT_TRUE(folder_is_empty(work.path()));
}

TEST(ExtractPdfText, FailuresBecomeSentences) {
  TempDir dir, work;
  write_file(dir / "in.pdf", "%PDF-1.7\n");
  // The document's failures say nothing of the program; those of the program's own
  // (no room for the text) say nothing of the document.
  struct Case {
    std::string name;
    ForkServer::Job job;
    ExtractFailure expected;
  };
  const std::vector<Case> cases{
      {"crash", crash_job, {"reader exited with signal: 15", false}},
      {"refuse", refuse_job, {"reader exited with exit code: 2", false}},
      {"unwritable", unwritable_job, {"reader exited with exit code: 4", true}},
      // Exit code 0 without output: the empty file is the text (the parent created it).
      {"silent", silent_job, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = extract(stand_in(c.job), dir / "in.pdf", work.path());
    if (c.expected.text.empty()) {
      EXPECT_EQ(text, ExtractResult(""));
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), c.expected);
    }
    EXPECT_TRUE(folder_is_empty(work.path()));
  }

  auto no_server = extract({}, dir / "in.pdf", work.path());
  EXPECT_EQ(no_server,
            ExtractResult(std::unexpected(ExtractFailure{"reader did not start: no extraction server", true})));

  auto no_output = extract(stand_in(silent_job), dir / "in.pdf", work / "missing");
  ASSERT_FALSE(no_output);
  EXPECT_TRUE(no_output.error().ours) << no_output.error().text;
}

// A server that is gone (killed, as by the out-of-memory killer) is replaced by one
// started from the program's own file, which this suite's main serves with the real
// extraction: the text comes back.
TEST(ExtractPdfText, AServerThatIsGoneIsReplacedFromTheProgramFile) {
  TempDir dir, work;
  write_pdf(dir / "in.pdf", BOOKING_PAGES);
  ExtractorSetup setup = stand_in(refuse_job);
  ASSERT_EQ(::kill(setup.server->pid(), SIGKILL), 0);
  auto text = extract(setup, dir / "in.pdf", work.path());
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_NE(text->find("Vorgang 123456"), std::string::npos) << *text;
  EXPECT_TRUE(folder_is_empty(work.path()));

  // No server can be started: the failure is the program's, and the next extraction
  // tries again.
  ExtractorSetup unstartable{ForkServer::start(refuse_job, {.program = dir / "no-such-program"}), 30s};
  ::kill(unstartable.server->pid(), SIGKILL);
  for (int round = 0; round < 2; ++round) {
    auto text = extract(unstartable, dir / "in.pdf", work.path());
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().ours) << text.error().text;
    EXPECT_TRUE(text.error().text.starts_with("reader did not start: the fork server did not start from "))
        << text.error().text;
  }
  EXPECT_EQ(unstartable.server->pid(), -1);
  EXPECT_TRUE(folder_is_empty(work.path()));
}

TEST(ExtractPdfText, PassesThePathsNoStreamsAndTheLimits) {
  TempDir dir, work;
  write_file(dir / "in.pdf", "%PDF-1.7\n");
  auto text = extract(stand_in(report_job), dir / "in.pdf", work.path());
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, "2|" + (dir / "in.pdf").string() + "\n/dev/null\n/dev/null\n/dev/null\n" +
                       std::to_string(EXTRACT_CPU_SECONDS) + "\n1\n");
  EXPECT_TRUE(folder_is_empty(work.path()));
}

TEST(ExtractPdfText, InvalidUtf8IsReplacedNotRefused) {
  TempDir dir, work;
  write_file(dir / "in.pdf", "%PDF-1.7\n");
  auto text = extract(stand_in(latin1_job), dir / "in.pdf", work.path());
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, "Stra\xEF\xBF\xBD" "e");
}

// ---- the document key ----------------------------------------------------------

TEST(DocumentKey, IsTheSha256OfTheBytes) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TempDir dir;
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  write_file(dir / "a.pdf", bytes);
  write_file(dir / "copy of a.pdf", bytes);
  auto a = sha256_file_hex(dir / "a.pdf");
  auto b = sha256_file_hex(dir / "copy of a.pdf");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, sha256_hex(bytes));
  EXPECT_FALSE(sha256_file_hex(dir / "missing.pdf"));
}

}  // namespace
}  // namespace brelvano
