// Text extraction through the child process, the extraction mode of the executable
// itself, and the document key.
#include <chrono>
#include <future>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/extract.hpp"
#include "pipeline/extract_mode.hpp"
#include "runtime/child_process.hpp"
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
  // Shared: the worker may still be inside set_value when get() returns.
  auto result = std::make_shared<std::promise<ExtractResult>>();
  auto done = result->get_future();
  asio::co_spawn(runtime->executor(), extract_pdf_text(runtime, setup, pdf, folder),
                 [result](std::exception_ptr error, ExtractResult value) {
                   if (error)
                     result->set_exception(error);
                   else
                     result->set_value(std::move(value));
                 });
  auto value = done.get();
  runtime->stop();
  return value;
}

fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

bool folder_is_empty(const fs::path& folder) { return fs::is_empty(folder); }

// The executable in its extraction mode, as a person or the parent starts it.
int run_mode(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"--extract-text"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto end = run_child(BRELVANO_EXECUTABLE, all, 120s);
  EXPECT_TRUE(end && end->how == ChildEnd::How::exited);
  return end ? end->code : -1;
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
  auto text = extract({BRELVANO_EXECUTABLE}, dir / "in.pdf", work.path());
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("Vorgang 123456"), std::string::npos) << *text;
  EXPECT_NE(text->find("Hinflug"), std::string::npos) << *text;
  EXPECT_TRUE(folder_is_empty(work.path()));
}

TEST(ExtractPdfText, AHangingExtractorIsKilledAndReaped) {
  TempDir dir, work;
  write_file(dir / "in.pdf", "%PDF-1.7\n");
  // The shell itself loops, so its pid is the child's and nothing outlives it.
  auto fake = write_script(dir / "hang", "echo $$ > '" + (dir / "pid").string() + "'\nwhile :; do :; done");
  auto started = std::chrono::steady_clock::now();
  auto text = extract({fake, 300ms}, dir / "in.pdf", work.path());
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "reader timed out");
  EXPECT_LT(took, 10s);
  std::string pid = read_file(dir / "pid");
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty());
  // Not running, and not left as a zombie either.
  EXPECT_FALSE(fs::exists(fs::path("/proc") / pid));
  EXPECT_TRUE(folder_is_empty(work.path()));
}

TEST(ExtractPdfText, FailuresBecomeSentences) {
  TempDir dir, work;
  write_file(dir / "in.pdf", "%PDF-1.7\n");
  struct Case {
    std::string name;
    std::string script;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"crash", "kill -SEGV $$", "reader exited with signal: 11"},
      {"refuse", "exit 2", "reader exited with exit code: 2"},
      {"unwritable", "exit 4", "reader exited with exit code: 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = extract({write_script(dir / c.name, c.script), 30s}, dir / "in.pdf", work.path());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.expected);
    EXPECT_TRUE(folder_is_empty(work.path()));
  }
  auto missing = extract({dir / "no-such-program", 30s}, dir / "in.pdf", work.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "reader did not start: No such file or directory");
  EXPECT_TRUE(folder_is_empty(work.path()));

  auto no_folder = extract({write_script(dir / "fine", "exit 0"), 30s}, dir / "in.pdf", work / "missing");
  EXPECT_FALSE(no_folder);
}

TEST(ExtractPdfText, PassesExactlyThreeArgumentsAndNoStreams) {
  TempDir dir, work;
  write_file(dir / "in.pdf", "%PDF-1.7\n");
  // The streams are read before the output is opened, from the shell's own fds.
  auto fake = write_script(dir / "args",
                           "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                           "{ echo \"$#|$1|$2\"; echo \"$streams\"; "
                           "case \"$3\" in '" + work.path().string() + "'/*.txt) echo output-ok;; esac; "
                           "ulimit -t; ulimit -v; } > \"$3\"");
  auto text = extract({fake, 30s}, dir / "in.pdf", work.path());
  ASSERT_TRUE(text) << text.error();
  std::string limit = "unlimited";
#if !defined(__SANITIZE_ADDRESS__)
  limit = std::to_string(EXTRACT_ADDRESS_SPACE_BYTES / 1024);
#endif
  EXPECT_EQ(*text, "3|--extract-text|" + (dir / "in.pdf").string() +
                       "\n/dev/null\n/dev/null\n/dev/null\noutput-ok\n" + std::to_string(EXTRACT_CPU_SECONDS) +
                       "\n" + limit + "\n");
  EXPECT_TRUE(folder_is_empty(work.path()));
}

TEST(ExtractPdfText, InvalidUtf8IsReplacedNotRefused) {
  TempDir dir, work;
  write_file(dir / "in.pdf", "%PDF-1.7\n");
  auto fake = write_script(dir / "latin1", "printf 'Stra\\337e' > \"$3\"");
  auto text = extract({fake, 30s}, dir / "in.pdf", work.path());
  ASSERT_TRUE(text) << text.error();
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
