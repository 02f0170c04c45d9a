/*
 * Runs intake_document, which checks a file found in a watched folder and, once it is accepted,
 * puts it in the outbox and queues it, against homes built in temporary folders. The Intake
 * fixture calls it directly and reads the debug log, the skip list, the queue and the stats. Other
 * tests race two intakes of the same bytes, block the data folder's files to force the program's
 * own failures, and restart a home between the queue write and the seen write. The kill test
 * starts this binary again as a child running the folder intake and upload queue, kills it during
 * a burst of downloads, and checks on the test service that each travel document arrived.
 */
#include "pipeline/intake.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/core.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/watcher.hpp"
#include "support/fake_reader.hpp"
#include "support/log.hpp"
#include "support/sha256.hpp"
#include "support/served_home.hpp"
#include "support/test_support.hpp"
#include "support/watched_home.hpp"
#include "window_auftrag/reader_requests.hpp"

extern char** environ;

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::WatchedHome;
using testing::write_file;

// The intake run by hand on files in a watched tree (no watcher). Lists by name are
// refused before extraction, and the extractor finds no text in anything: a file that
// reaches the text is trusted only by the booking program's export name.
struct Intake : ::testing::Test {
  Intake() {
    log::to("intake").set_level(spdlog::level::debug);
    fs::create_directories(home.transfer);
    home.core->extractor.server = testing::textless_extraction_server();
  }
  // Ignored files show only as debug lines, which last_line reads; info is set back so later tests
  // in the binary log as before.
  ~Intake() override { log::to("intake").set_level(spdlog::level::info); }

  // Runs one intake to its end on the test's runtime before returning.
  void intake(const fs::path& path, FolderOrigin origin) {
    home.test->run(intake_document(home.core, path, origin));
  }

  // The log ends with a newline, so the last line lies between the newline before that final one
  // and the final one: for "a\nbc\n", end is 4, the earlier newline is at 1 and the result is
  // "bc". With a single line, rfind gives npos and unsigned wrap-around makes the start 0.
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
  // A marker that would not fit is left out, so such a file has none at all.
  if (header_at + 5 <= size) bytes.replace(header_at, 5, "%PDF-");
  return bytes;
}

// Files that pass the size and marker checks are named like a list, so their refusal as a list
// proves they got that far; the others are ignored earlier, with a debug line and no skip entry.
// The size must lie from 1024 to max_file_bytes, and the marker must end in the first 1024 bytes:
// at 1019 it ends at byte 1023, at 1020 it does not.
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
  // Each case gets new bytes, since bytes refused once are remembered and would be skipped as
  // already handled.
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
  // Only the three passing cases count as seen, and each of them as unrecognized.
  EXPECT_EQ(home.settings().stats.pdf_seen, 3u);
  EXPECT_EQ(home.settings().stats.unrecognized, 3u);
}

TEST_F(Intake, WhatIsNotAPlainFileInAWatchedFolderIsIgnored) {
  write_file(home.root / "elsewhere" / "a.pdf", pdf_like(2000, 0));
  intake(home.root / "elsewhere" / "a.pdf", FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: folder not watched"), std::string::npos);

  // A link inside a watched folder is refused with the system's link error rather than followed.
  fs::create_symlink(home.root / "elsewhere" / "a.pdf", home.downloads / "link.pdf");
  intake(home.downloads / "link.pdf", FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: Too many levels of symbolic links"), std::string::npos);

  ASSERT_EQ(::mkfifo((home.downloads / "pipe.pdf").c_str(), 0600), 0);  // must not block the check
  intake(home.downloads / "pipe.pdf", FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: not a regular file"), std::string::npos);

  intake(home.downloads / "gone.pdf", FolderOrigin::downloads);
  EXPECT_NE(last_line().find("skipped a file: No such file or directory"), std::string::npos);
  // None of these reaches the stats, and each early exit gives back its in-progress count and its
  // check slot.
  EXPECT_EQ(home.settings().stats, Stats{});
  EXPECT_EQ(home.core->in_progress.load(), 0u);
  EXPECT_EQ(home.core->check_slots.available(), 2u);
}

// Both intakes of a round run at once on the runtime; the queue must hold their shared key once
// and the outbox copy must equal the bytes. Ten fills give ten keys, so ten items are queued at
// the end, and the work folder is left empty.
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

// A file in place of the outbox folder keeps the accepted document from arriving there; it is
// neither queued nor listed as skipped, and is counted as seen but not as recognized.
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

// Each case blocks one of the data folder's writes and expects an error line with the key's first
// 12 hex digits, the path and the cause. The key must not be marked as seen, so that once the
// obstacle is cleared the next intake of the same file queues it.
TEST_F(Intake, OurOwnFailuresAreErrorsAndTheDocumentIsTakenAgain) {
  struct Case {
    std::string what;
    std::function<void()> obstruct;
    std::function<void()> clear;
  };
  // A file where a folder should be makes anything created inside it fail.
  auto file_in_place_of = [](const fs::path& folder) {
    fs::remove_all(folder);
    write_file(folder, "not a folder");
  };
  const Case cases[] = {
      {"work folder not made", [&] { file_in_place_of(home.data / "work"); },
       [&] { fs::remove(home.data / "work"); }},
      {"accepted but not moved to the outbox", [&] { file_in_place_of(home.data / "outbox"); },
       [&] {
         fs::remove(home.data / "outbox");
         fs::create_directory(home.data / "outbox");
       }},
      {"queue.json not written", [&] { fs::create_directory(home.data / "queue.json.tmp"); },
       [&] { fs::remove(home.data / "queue.json.tmp"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // n gives each case its own name and its own fill byte, so each has a new key.
    fs::path file = home.transfer / fmt::format("Reise - Auftrag {}.pdf", ++n);
    std::string bytes = pdf_like(3000, 0, static_cast<char>('a' + n));
    std::string key = sha256_hex(bytes);
    write_file(file, bytes);
    c.obstruct();
    intake(file, FolderOrigin::myjack_temp);
    EXPECT_NE(log.text().find(fmt::format("[brelvano_connect_lib::intake][ERROR] PDF {} not taken in from {}: {}",
                                          key.substr(0, 12), file.string(), c.what)),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(home.core->state.lock()->seen.contains(key));
    EXPECT_TRUE(home.queue().empty());
    EXPECT_FALSE(fs::exists(home.data / "outbox" / (key + ".pdf")));

    // The next look at the folder takes it in.
    c.clear();
    intake(file, FolderOrigin::myjack_temp);
    auto queue = home.queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].sha256, key);
    EXPECT_EQ(read_file(home.data / "outbox" / (key + ".pdf")), bytes);
    // Emptied so the next case's queue holds only its own item.
    home.core->state.lock()->queue.clear();
  }
}

// A file's name cannot break the log line that names it apart, nor forge one.
TEST_F(Intake, APathInALogLineIsEscaped) {
  // The name holds a newline followed by text shaped like a queue log line; blocking the work
  // folder forces the error line that names the path.
  fs::path file = home.transfer / "Reise\n[brelvano_connect_lib::queue][INFO] upload of 0a1b2c3d4e5f done: 200.pdf";
  write_file(file, pdf_like(3000, 0));
  fs::remove_all(home.data / "work");
  write_file(home.data / "work", "not a folder");
  intake(file, FolderOrigin::myjack_temp);
  // The newline must appear as a backslash and an n, and no real newline may come before the
  // forged prefix.
  EXPECT_NE(log.text().find("not taken in from " + home.transfer.string() +
                            "/Reise\\n[brelvano_connect_lib::queue][INFO] upload of 0a1b2c3d4e5f done: 200.pdf: work "
                            "folder not made"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("\n[brelvano_connect_lib::queue]"), std::string::npos) << log.text();
}

// The first refusal leaves one remembered hash; with 498 added and Umsatz refused there are 1 +
// 498 + 1 = 500, the limit, and the list's hash is still known. Journal's refusal pushes out the
// oldest, the list's, so the list is refused and listed again: four skips and four unrecognized in
// all, while the "already handled" look adds to neither.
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

// The reader's reply is noted for the file's path, so the intake finds an order for it though the
// file has no text; it then counts one look and one read, clears the restart hint and sends a
// state-changed event.
TEST_F(Intake, TheWindowsAnswerIsCountedAndEndsTheRestartHint) {
  home.core->state.lock()->settings.bridge_restart = true;
  testing::FakeReader reader(home.core->window_reader);
  fs::path file = home.transfer / "Beleg.pdf";
  write_file(file, pdf_like(3000, 0));
  auto reply = request_auftrag_snapshot(*home.core->window_reader);
  ASSERT_TRUE(reply);
  keep_recent_export(*home.core->window_reader, file, std::move(*reply));
  // Earlier events are dropped so the check below sees only those of this intake.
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
  // With no reply noted for this path, nothing more is counted and the file is skipped as
  // unreadable.
  intake(home.transfer / "Beleg 2.pdf", FolderOrigin::myjack_temp);
  EXPECT_EQ(home.settings().stats.window_looked, 1u);
  EXPECT_EQ(home.skipped().front().reason, SkipReason::unreadable);
  EXPECT_EQ(home.skipped().front().file_name, "Beleg 2.pdf");  // the program's folder keeps the name
}

// A run that ends between the two writes of an accepted document, left as the failed
// write leaves it; the next start looks at the folder and serves the queue.
TEST(IntakeRestart, AKillBetweenTheQueueAndTheSeenWriteLosesNothing) {
  // Each round blocks one of the two writes with a folder at its .tmp name: with seen.json blocked
  // the queue already holds the key, with queue.json blocked neither file does. Once the obstacle
  // is gone, the restart and the queue's service must deliver the document exactly once, record it
  // as seen and leave the outbox empty.
  testing::LogCapture log;
  for (std::string blocked : {"seen.json", "queue.json"}) {
    SCOPED_TRACE(blocked + " not written");
    testing::ServedHome served(0.05, false);
    WatchedHome& home = served.home;
    std::string bytes = testing::pdf_bytes(testing::BOOKING_PAGES);
    std::string key = sha256_hex(bytes);
    home.drop(home.downloads, "Reisebestätigung.pdf", bytes, home.core->clock->now_ms());
    fs::create_directory(home.data / (blocked + ".tmp"));  // the write fails as on a full disk
    home.test->run(intake_document(home.core, home.downloads / "Reisebestätigung.pdf", FolderOrigin::downloads));
    auto stored_queue = read_file(home.data / "queue.json");
    EXPECT_EQ(stored_queue.find(key) != std::string::npos, blocked == "seen.json");
    EXPECT_EQ(read_file(home.data / "seen.json").find(key), std::string::npos);

    fs::remove(home.data / (blocked + ".tmp"));
    home.restart();
    home.serve_queue();
    ASSERT_TRUE(eventually([&] { return !served.received().empty() && home.queue().empty(); })) << log.text();
    ASSERT_TRUE(home.wait_idle());
    EXPECT_EQ(served.received(), std::vector<std::string>{key});
    EXPECT_NE(read_file(home.data / "seen.json").find(key), std::string::npos);
    EXPECT_TRUE(fs::is_empty(home.data / "outbox"));
  }
}

// BRELVANO_KILL_DOCUMENTS, _KILLS and _CLOCK_SCALE change the kill test's size for the
// larger run of bench/intake-kills.
std::size_t env_count(const char* name, std::size_t fallback) {
  // An unset variable gives the fallback; a value std::stoul cannot read throws and ends the test.
  const char* value = std::getenv(name);
  return value ? static_cast<std::size_t>(std::stoul(value)) : fallback;
}

// The kill test's program: the intake and the upload queue on the data folder it is
// given, in the home its parent made, as setup starts them, until it is killed.
TEST(IntakeChild, RunsUntilKilled) {
  // Only the kill test sets this variable, so in ordinary runs the test is skipped.
  const char* data = std::getenv("BRELVANO_INTAKE_CHILD");
  if (!data) GTEST_SKIP() << "run by the kill test";
  fs::path folder(data);
  // Logs go next to the data folder, where the parent reads connect.log when it reports what is
  // left.
  log::write_to_file({folder.parent_path() / "logs"});
  const char* scale = std::getenv("BRELVANO_KILL_CLOCK_SCALE");
  testing::TestCore test(folder, scale ? std::stod(scale) : 0.05);  // settling takes a tenth of a second
  test.pair(std::getenv("BRELVANO_INTAKE_TOKEN"));
  {
    auto state = test.core->state.lock();
    state->settings.optional_folders = {"downloads"};
    state->settings.markers.agency = {std::string(testing::AGENCY_PHONE)};
  }
  start_folder_intake(test.core);
  test.runtime->spawn("upload queue", upload_queue_loop(test.core));
  // The parent waits for this file, which lands in its home root because the data folder is the
  // root's "data", before it starts the burst.
  write_file(folder.parent_path() / "ready", "");
  // Never returns; the parent ends it with SIGKILL.
  for (;;) std::this_thread::sleep_for(1s);
}

// A run of the program in a process group of its own, so that a kill takes its
// extraction children too, as they end with it.
class KilledChild {
 public:
  // Starts this same test binary filtered to IntakeChild, in a new process group whose id is the
  // child's pid, with stdout appended to out and stderr sent to the same file. The child reads its
  // setup from the environment passed on here; a failed spawn leaves pid_ at -1.
  explicit KilledChild(const fs::path& out) {
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=IntakeChild.RunsUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, self.c_str(), &actions, &attributes, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // Killing the negated pid signals the whole group, extraction children included, and waitpid
  // reaps the child so no zombie is left.
  ~KilledChild() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Not copyable, so each group is killed and reaped by one object only.
  KilledChild(const KilledChild&) = delete;
  KilledChild& operator=(const KilledChild&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Of 50 documents by default, every fifth (i % 5 == 4) is a payslip and the other 40 are travel
// documents; a trailing "%i" line gives each its own bytes and key. The child is killed at random
// moments while the burst is written, then one last run must deliver every travel document and
// nothing else, leaving the queue, work and outbox empty.
TEST(IntakeKill, EveryTravelDocumentOfABurstArrivesOnceThoughKilledAtRandomMoments) {
  testing::TemporaryHome home;
  testing::TestService service;
  home.set_env("BRELVANO_CONNECT_API", service.base_url());
  home.set_env("no_proxy", "127.0.0.1,localhost");
  fs::path data = home.root / "data";
  home.set_env("BRELVANO_INTAKE_CHILD", data.string());
  home.set_env("BRELVANO_INTAKE_TOKEN", service.issue_token());

  const std::size_t count = env_count("BRELVANO_KILL_DOCUMENTS", 50);
  const std::size_t kills = env_count("BRELVANO_KILL_KILLS", 6);
  std::vector<std::pair<std::string, std::string>> documents;  // name, bytes
  std::set<std::string> travel;
  const std::string booking = testing::pdf_bytes(testing::BOOKING_PAGES);
  const std::string payslip = testing::pdf_bytes({"Lohnabrechnung Mai 2024\nNetto: 2.100,00 EUR"});
  for (std::size_t i = 0; i < count; ++i) {
    bool is_travel = i % 5 != 4;
    std::string bytes = (is_travel ? booking : payslip) + fmt::format("%{}\n", i);
    if (is_travel) travel.insert(sha256_hex(bytes));
    documents.emplace_back(fmt::format("{} {}.pdf", is_travel ? "Reise" : "Gehalt", i), std::move(bytes));
  }

  // A fixed seed keeps the kill moments and the writer's gaps the same from run to run; the
  // writer's own generator is seeded once from it.
  std::mt19937 random(20260214);
  // Set by the writer thread and read by the kill loop's condition, hence atomic.
  std::atomic<bool> written{false};
  std::thread writer;
  auto write_burst = [&, seed = random()] {
    std::mt19937 gaps(seed);
    for (const auto& [name, bytes] : documents) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(gaps)));
      write_file(home.downloads / name, bytes);  // in place, as a browser saves
    }
    written = true;
  };
  fs::path out = home.root / "child.out";
  // Each run removes the old ready file, starts a child, waits up to 60 s for it to watch, runs
  // until, and kills the child when child goes out of scope.
  auto run = [&](auto&& until) {
    fs::remove(home.root / "ready");
    KilledChild child(out);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(eventually([&] { return fs::exists(home.root / "ready"); }, 60s)) << read_file(out);
    until();
  };
  // From a moment after the start to a few documents later.
  std::uniform_int_distribution<int> pause(50, 2000);
  std::size_t killed = 0;
  // Runs go on until `kills` runs have ended and the burst is written; the writer starts only in
  // the first run, after the child watches, and keeps writing across the kills.
  for (; killed < kills || !written; ++killed) {
    run([&] {
      // The burst begins once the program watches, and goes on while it is killed.
      if (!writer.joinable()) writer = std::thread(write_burst);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    });
  }
  writer.join();

  // One run to the end: everything arrived and nothing is left behind.
  auto received = [&] {
    return service.with_state([](testing::ServiceState& s) {
      std::multiset<std::string> keys;
      for (const auto& document : s.documents) keys.insert(document.sha256);
      return keys;
    });
  };
  auto empty = [](const fs::path& folder) {
    std::error_code ec;
    // A folder that does not exist counts as empty.
    return fs::is_empty(folder, ec) || ec == std::errc::no_such_file_or_directory;
  };
  auto finished = [&] {
    auto keys = received();
    bool all = std::all_of(travel.begin(), travel.end(), [&](const std::string& key) { return keys.contains(key); });
    auto queue = rec::parse<std::vector<QueueItem>>(read_file(data / "queue.json"));
    // The queue file must parse and be empty; a missing or unreadable one counts as not finished.
    return all && queue && queue->empty() && empty(data / "work") && empty(data / "outbox");
  };
  // On failure, shows what is left in the queue, work and outbox, followed by the child's log.
  auto left = [&] {
    std::string text = "queue.json: " + read_file(data / "queue.json") + "\n";
    for (const char* folder : {"work", "outbox"}) {
      std::error_code ec;
      for (fs::directory_iterator it(data / folder, ec), end; !ec && it != end; it.increment(ec))
        text += fmt::format("{}: {}\n", folder, it->path().filename().string());
    }
    return text + read_file(home.root / "logs" / "connect.log");
  };
  // The final run waits up to 120 s plus 2 s per document, 220 s for 50, and its child is then
  // killed as well.
  run([&] { EXPECT_TRUE(eventually(finished, std::chrono::seconds(120 + 2 * count))) << left(); });

  auto keys = received();
  std::size_t again = 0;
  for (const auto& key : travel) {
    EXPECT_TRUE(keys.contains(key)) << key;
    // again counts only extra copies of travel keys, so keys.size() - again equals the travel
    // count only when no other document arrived.
    again += keys.count(key) > 1 ? keys.count(key) - 1 : 0;
  }
  EXPECT_EQ(keys.size() - again, travel.size()) << "only travel documents reach the service";
  // A kill during an upload sends that document again at the next start (answered
  // as a duplicate); nothing else may.
  EXPECT_LE(again, killed);
  // The counts go into the test report, where larger bench runs can read them.
  RecordProperty("kills", std::to_string(killed));
  RecordProperty("sent_again", std::to_string(again));

}

}  // namespace
}  // namespace brelvano
