#include "pipeline/intake.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "support/fake_reader.hpp"
#include "support/log.hpp"
#include "support/sha256.hpp"
#include "support/test_support.hpp"
#include "support/watched_home.hpp"
#include "window_auftrag/reader_requests.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::WatchedHome;
using testing::write_file;

// The intake run by hand on files in a watched tree (no watcher). Lists by name are
// refused before extraction, and the extractor is missing, so no child runs: a file
// that reaches the text is trusted only by the booking program's export name.
struct Intake : ::testing::Test {
  Intake() {
    log::to("intake").set_level(spdlog::level::debug);
    fs::create_directories(home.transfer);
    home.core->extractor.server = nullptr;
  }
  ~Intake() override { log::to("intake").set_level(spdlog::level::info); }

  void intake(const fs::path& path, FolderOrigin origin) {
    home.test->run(intake_document(home.core, path, origin));
  }

  std::string last_line() {
    std::string text = log.text();
    if (text.empty()) return "";
    auto end = text.size() - 1;
    return text.substr(text.rfind('\n', end - 1) + 1, end - text.rfind('\n', end - 1) - 1);
  }

  testing::LogCapture log;
  WatchedHome home{0.25, false};  // the reader's 1 s answer limit is 250 ms here, enough under load
};

// A file of `size` bytes with "%PDF-" at `header_at`.
std::string pdf_like(std::size_t size, std::size_t header_at, char fill = 'x') {
  std::string bytes(size, fill);
  if (header_at + 5 <= size) bytes.replace(header_at, 5, "%PDF-");
  return bytes;
}

TEST_F(Intake, SizeAndHeaderLimits) {
  home.core->state.lock()->settings.max_file_bytes = 4096;
  struct Case {
    std::size_t size;
    std::size_t header_at;
    std::string ignored;  // empty: refused as a list by its name
  };
  const Case cases[] = {
      {1023, 0, "size 1023 outside limits"},
      {1024, 0, ""},
      {4096, 0, ""},
      {4097, 0, "size 4097 outside limits"},
      {2000, 1019, ""},
      {2000, 1020, "no PDF header"},
  };
  char fill = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, header at " << c.header_at);
    fs::path file = home.downloads / "OP-Liste.pdf";
    write_file(file, pdf_like(c.size, c.header_at, fill++));
    auto refused = home.skipped().size();
    intake(file, FolderOrigin::downloads);
    if (c.ignored.empty()) {
      EXPECT_EQ(home.skipped().size(), refused + 1);
      EXPECT_EQ(home.skipped().front().reason, SkipReason::list);
    } else {
      EXPECT_EQ(home.skipped().size(), refused);
      EXPECT_NE(last_line().find("[DEBUG] skipped a file: " + c.ignored), std::string::npos) << last_line();
    }
  }
  EXPECT_EQ(home.settings().stats.pdf_seen, 3u);
  EXPECT_EQ(home.settings().stats.unrecognized, 3u);
}

TEST_F(Intake, WhatIsNotAPlainFileInAWatchedFolderIsIgnored) {
  write_file(home.root / "elsewhere" / "a.pdf", pdf_like(2000, 0));
  intake(home.root / "elsewhere" / "a.pdf", FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: folder not watched"), std::string::npos);

  fs::create_symlink(home.root / "elsewhere" / "a.pdf", home.downloads / "link.pdf");
  intake(home.downloads / "link.pdf", FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: Too many levels of symbolic links"), std::string::npos);

  ASSERT_EQ(::mkfifo((home.downloads / "pipe.pdf").c_str(), 0600), 0);  // must not block the check
  intake(home.downloads / "pipe.pdf", FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: not a regular file"), std::string::npos);

  intake(home.downloads / "gone.pdf", FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: No such file or directory"), std::string::npos);
  EXPECT_EQ(home.settings().stats, Stats{});
  EXPECT_EQ(home.core->in_progress.load(), 0u);
  EXPECT_EQ(home.core->check_slots.available(), 2u);
}

TEST_F(Intake, IdenticalBytesInTwoPlacesAreQueuedOnceFromAnIntactCopy) {
  for (char fill = 'a'; fill < 'k'; ++fill) {
    std::string bytes = pdf_like(3000, 0, fill);
    fs::path first = home.transfer / "Reise - Auftrag 1.pdf";
    fs::path second = home.transfer / "Reise - Auftrag 2.pdf";
    write_file(first, bytes);
    write_file(second, bytes);
    home.core->runtime->spawn("intake", intake_document(home.core, first, FolderOrigin::myjack_temp));
    home.core->runtime->spawn("intake", intake_document(home.core, second, FolderOrigin::myjack_temp));
    std::string key = sha256_hex(bytes);
    ASSERT_TRUE(home.wait_idle());
    auto queue = home.queue();
    EXPECT_EQ(std::count_if(queue.begin(), queue.end(), [&](const QueueItem& q) { return q.sha256 == key; }), 1);
    EXPECT_EQ(read_file(home.data / "outbox" / (key + ".pdf")), bytes);
  }
  EXPECT_EQ(home.queue().size(), 10u);
  EXPECT_TRUE(fs::is_empty(home.data / "work"));
}

TEST_F(Intake, AnAcceptedDocumentThatCannotReachTheOutboxIsLoggedAsAnError) {
  fs::remove_all(home.data / "outbox");
  write_file(home.data / "outbox", "not a folder");
  write_file(home.transfer / "Reise - Auftrag 7.pdf", pdf_like(3000, 0));
  intake(home.transfer / "Reise - Auftrag 7.pdf", FolderOrigin::myjack_temp);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::intake][ERROR] PDF "), std::string::npos);
  EXPECT_NE(log.text().find("accepted but not moved to the outbox"), std::string::npos);
  EXPECT_TRUE(home.queue().empty());
  EXPECT_TRUE(home.skipped().empty());
  EXPECT_TRUE(fs::is_empty(home.data / "work"));
  EXPECT_EQ(home.settings().stats.pdf_seen, 1u);
  EXPECT_EQ(home.settings().stats.recognized, 0u);
}

TEST_F(Intake, ARefusedDocumentIsKnownUntilFiveHundredNewerRefusals) {
  fs::path list = home.downloads / "OP-Liste.pdf";
  write_file(list, pdf_like(2000, 0, 'a'));
  intake(list, FolderOrigin::downloads);
  EXPECT_TRUE(recently_refused(*home.core, sha256_hex(pdf_like(2000, 0, 'a'))));
  intake(list, FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: already handled"), std::string::npos);

  home.core->session_hashes.with([](std::deque<std::string>& hashes) {
    for (int i = 0; i < 498; ++i) hashes.push_back("refused-" + std::to_string(i));
  });
  write_file(home.downloads / "Umsatz.pdf", pdf_like(2000, 0, 'b'));
  intake(home.downloads / "Umsatz.pdf", FolderOrigin::downloads);
  EXPECT_EQ(home.core->session_hashes.lock()->size(), SESSION_HASHES_LIMIT);
  EXPECT_TRUE(recently_refused(*home.core, sha256_hex(pdf_like(2000, 0, 'a'))));
  write_file(home.downloads / "Journal.pdf", pdf_like(2000, 0, 'c'));
  intake(home.downloads / "Journal.pdf", FolderOrigin::downloads);
  EXPECT_FALSE(recently_refused(*home.core, sha256_hex(pdf_like(2000, 0, 'a'))));
  intake(list, FolderOrigin::downloads);  // refused and listed again
  EXPECT_EQ(home.skipped().size(), 4u);
  EXPECT_EQ(home.settings().stats.unrecognized, 4u);
}

TEST_F(Intake, TheWindowsAnswerIsCountedAndEndsTheRestartHint) {
  home.core->state.lock()->settings.bridge_restart = true;
  testing::FakeReader reader(home.core->window_reader);
  fs::path file = home.transfer / "Beleg.pdf";
  write_file(file, pdf_like(3000, 0));
  auto reply = request_auftrag_snapshot(*home.core->window_reader);
  ASSERT_TRUE(reply);
  keep_recent_export(*home.core->window_reader, file, std::move(*reply));
  home.test->app->clear_events();
  intake(file, FolderOrigin::myjack_temp);

  auto queue = home.queue();
  ASSERT_EQ(queue.size(), 1u);  // trusted by the order read, though unreadable
  EXPECT_EQ(queue[0].window_auftrag, "4711");
  Settings settings = home.settings();
  EXPECT_EQ(settings.stats.window_looked, 1u);
  EXPECT_EQ(settings.stats.window_read, 1u);
  EXPECT_FALSE(settings.bridge_restart);
  EXPECT_FALSE(home.test->app->payloads("state-changed").empty());

  // Nothing noted for a file: nothing counted, no order.
  write_file(home.transfer / "Beleg 2.pdf", pdf_like(3000, 0, 'y'));
  intake(home.transfer / "Beleg 2.pdf", FolderOrigin::myjack_temp);
  EXPECT_EQ(home.settings().stats.window_looked, 1u);
  EXPECT_EQ(home.skipped().front().reason, SkipReason::unreadable);
  EXPECT_EQ(home.skipped().front().file_name, "Beleg 2.pdf");  // the program's folder keeps the name
}

}  // namespace
}  // namespace brelvano
