/*
 * End-to-end tests of the folder watcher and the intake behind it, run on a WatchedHome. It
 * provides a data folder with its outbox, work folder and JSON lists, watched Downloads and
 * transfer folders, and a staging folder. Files are written in staging and renamed in so they
 * appear whole, or dropped directly, some with a given time. The watcher waits for each file to
 * settle, hashes it, reads its text, and either queues it (outbox copy, queue item, activity
 * entry, queue wake) or refuses it into the skipped list, remembering the hash for the rest of the
 * run. Tests poll with eventually and wait_idle, then check files, settings counters and captured
 * log lines.
 */
#include "pipeline/watcher.hpp"

#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "app/lists.hpp"
#include "commands/settings.hpp"
#include "pipeline/intake.hpp"
#include "support/debug_text.hpp"
#include "support/fake_reader.hpp"
#include "support/log.hpp"
#include "support/sha256.hpp"
#include "support/served_home.hpp"
#include "support/test_support.hpp"
#include "support/time.hpp"
#include "support/watched_home.hpp"
#include "window_auftrag/reader_state.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BOOKING_PAGES;
using testing::eventually;
using testing::pdf_bytes;
using testing::read_file;
using testing::WatchedHome;

// Lohnabrechnung is a category word, so the payslip is refused as payroll whatever else it names.
const std::vector<std::string> PAYSLIP_PAGES{"Lohnabrechnung Mai 2024\nArbeitgeber: Reisebüro Sonnenschein\nNetto: 2.100,00 EUR"};
// A booking of another agency: no phone number of ours.
const std::vector<std::string> OTHER_AGENCY_PAGES{"Reisebestätigung\nVorgangsnummer: 98765\nFlug Hamburg – Rom, Hotel Roma"};

// Debug lines of the intake show why a file was ignored.
struct Watcher : ::testing::Test {
  // Debug level on both loggers lets the skipped-a-file lines reach the capture, and the
  // destructor sets info again so later tests are unaffected.
  Watcher() {
    log::to("intake").set_level(spdlog::level::debug);
    log::to("watcher").set_level(spdlog::level::debug);
  }
  ~Watcher() override {
    log::to("intake").set_level(spdlog::level::info);
    log::to("watcher").set_level(spdlog::level::info);
  }

  // Polls, since other threads write the log.
  static bool logged(const testing::LogCapture& log, std::string_view text) {
    return eventually([&] { return log.text().find(text) != std::string::npos; });
  }

  static std::size_t count_lines(const testing::LogCapture& log, std::string_view text) {
    std::size_t count = 0;
    std::string all = log.text();
    // Searching again from at + 1 counts every occurrence, overlapping ones too.
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

  static std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // An error ends the listing quietly, so a missing folder reads as empty.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    return files;
  }

  testing::LogCapture log;
};

TEST_F(Watcher, ABookingInDownloadsIsQueuedAfterItSettles) {
  WatchedHome home;
  std::string bytes = pdf_bytes(BOOKING_PAGES);
  // The SHA-256 of the bytes is the document's key: it names the outbox file, is stored as sha256,
  // and its first 12 characters appear in the log line.
  std::string key = sha256_hex(bytes);
  home.drop(home.downloads, "Reisebestätigung.pdf", bytes);
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 1; }));

  EXPECT_EQ(read_file(home.data / "outbox" / (key + ".pdf")), bytes);
  auto stored = rec::parse<std::vector<QueueItem>>(read_file(home.data / "queue.json"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  const QueueItem& item = stored->front();
  EXPECT_EQ(item.sha256, key);
  EXPECT_EQ(item.file_name, "Reisebestätigung.pdf");
  EXPECT_EQ(item.origin, "downloads");
  EXPECT_EQ(item.file, key + ".pdf");
  EXPECT_EQ(item.folder, home.downloads.string());
  EXPECT_EQ(item.attempts, 0u);
  EXPECT_EQ(item.next_attempt_at, 0);
  EXPECT_FALSE(item.window_auftrag);
  // Without a window order the field is left out of queue.json entirely rather than written as
  // null.
  EXPECT_EQ(read_file(home.data / "queue.json").find("windowAuftrag"), std::string::npos);

  ASSERT_TRUE(eventually([&] { return home.test->app->payloads("activity").size() == 1; }));
  auto activity = rec::parse<std::vector<ActivityItem>>(read_file(home.data / "activity.json"));
  ASSERT_TRUE(activity && activity->size() == 1);
  EXPECT_EQ(activity->front().id, item.id);
  EXPECT_EQ(activity->front().status, TransferStatus::queued);
  EXPECT_EQ(activity->front().message, "Wird übertragen.");
  // The queue is woken, so the sender knows there is work.
  EXPECT_TRUE(home.core->queue_wake.pending());

  Settings settings = home.settings();
  EXPECT_EQ(settings.stats.pdf_seen, 1u);
  EXPECT_EQ(settings.stats.recognized, 1u);
  EXPECT_EQ(settings.folder_stats[home.downloads.string()], (FolderStats{1, 1, 0}));
  EXPECT_TRUE(logged(log, "[brelvano_connect_lib::intake][INFO] PDF " + key.substr(0, 12) + " recognised (downloads)"));

  // The same bytes again, under another name.
  home.drop(home.downloads, "Kopie.pdf", bytes);
  // The same bytes under another name are skipped by hash, not counted in pdf_seen again, and
  // leave nothing in the work folder.
  EXPECT_TRUE(logged(log, "skipped a file: already handled"));
  ASSERT_TRUE(home.wait_idle());
  EXPECT_EQ(home.queue().size(), 1u);
  EXPECT_EQ(home.settings().stats.pdf_seen, 1u);
  EXPECT_TRUE(files_in(home.data / "work").empty());
}

TEST_F(Watcher, PaperworkAndListsAreRefused) {
  WatchedHome home;
  std::string payslip = pdf_bytes(PAYSLIP_PAGES);
  home.drop(home.downloads, "Gehalt Mai.pdf", payslip);
  ASSERT_TRUE(eventually([&] { return home.skipped().size() == 1; }));
  SkippedItem refused = home.skipped().front();
  EXPECT_EQ(refused.reason, SkipReason::paperwork);
  EXPECT_EQ(refused.kind, PaperworkKind::payroll);
  EXPECT_EQ(refused.place, "Downloads");
  // Downloads is not the booking program's folder, so the refusal keeps no file name.
  EXPECT_FALSE(refused.file_name);
  EXPECT_NE(read_file(home.data / "skipped.json").find("\"payroll\""), std::string::npos);
  EXPECT_TRUE(logged(log, "is not a booking document of this agency (Paperwork)"));

  // A list by its name is refused before its text is read: no extractor is needed.
  ASSERT_TRUE(home.wait_idle());
  // With the extraction server gone, reading text would fail, so the OP-Liste file must be refused
  // as a list by its name alone.
  home.core->extractor.server = nullptr;
  home.drop(home.downloads, "OP-Liste 2024.pdf", pdf_bytes(BOOKING_PAGES, 1));
  ASSERT_TRUE(eventually([&] { return home.skipped().size() == 2; }));
  EXPECT_EQ(home.skipped().front().reason, SkipReason::list);

  // Refused once, the same bytes are known for the rest of the run.
  home.drop(home.downloads, "Gehalt Mai (1).pdf", payslip);
  EXPECT_TRUE(logged(log, "skipped a file: already handled"));
  ASSERT_TRUE(home.wait_idle());
  Settings settings = home.settings();
  EXPECT_EQ(settings.stats.unrecognized, 2u);
  EXPECT_EQ(settings.stats.pdf_seen, 2u);
  EXPECT_EQ(home.skipped().size(), 2u);
  EXPECT_TRUE(home.queue().empty());
  EXPECT_TRUE(files_in(home.data / "work").empty());
}

TEST_F(Watcher, ATransferFolderMadeLaterIsWatchedWithItsRecentPdfs) {
  WatchedHome home(0.2);
  // At start Downloads and TMPDIR exist, but the two transfer folders do not.
  ASSERT_TRUE(logged(log, "watching 2 folders, 2 not there yet"));  // TMPDIR and Downloads; two transfer folders
  auto now = home.core->clock->now_ms();
  std::string recent = pdf_bytes(OTHER_AGENCY_PAGES, 1);
  testing::write_file(home.staging / "recent.pdf", recent);
  testing::write_file(home.staging / "old.pdf", pdf_bytes(OTHER_AGENCY_PAGES, 2));
  // Ten and twenty minutes old. When the folder appears only recent PDFs are looked at, and only
  // the ten-minute file is recent enough.
  testing::set_modified_ms(home.staging / "recent.pdf", now - 10 * 60'000);
  testing::set_modified_ms(home.staging / "old.pdf", now - 20 * 60'000);

  fs::create_directories(home.transfer);  // as mkdir -p
  // Both files arrive with their old times once the folder exists.
  fs::rename(home.staging / "recent.pdf", home.transfer / "recent.pdf");
  fs::rename(home.staging / "old.pdf", home.transfer / "old.pdf");
  EXPECT_TRUE(logged(log, "[brelvano_connect_lib::watcher][INFO] myJACK-Zwischenablage appeared"));
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 1; }));
  ASSERT_TRUE(home.wait_idle());
  auto queue = home.queue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].origin, "myjack-temp");  // the program's own folder: no phone number needed
  EXPECT_EQ(queue[0].sha256, sha256_hex(recent));
  EXPECT_EQ(home.settings().stats.pdf_seen, 1u);  // the old one was not looked at
}

TEST_F(Watcher, AFreshExportCarriesTheOrderShownInTheWindow) {
  // Slow enough that the reader takes each request well within its 0.6 s.
  WatchedHome home(0.25, false);
  fs::create_directories(home.transfer);
  // The window is asked only when the program is marked installed, with a FakeReader answering for
  // the window reader.
  home.core->programs.lock()->statuses[0].installed = true;
  testing::FakeReader reader(home.core->window_reader);
  home.start_watcher();

  auto now = [&] { return home.core->clock->now_ms(); };
  std::string exported = pdf_bytes(OTHER_AGENCY_PAGES, 1);
  // The doubled .pdf ending and the current time mark a fresh export, so the window is asked and
  // its order stored with the item.
  home.drop(home.transfer, "Rechnung - Auftrag 4711.pdf.pdf", exported, now());
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 1; }));
  EXPECT_EQ(home.queue()[0].window_auftrag, "4711");
  EXPECT_NE(read_file(home.data / "queue.json").find("\"windowAuftrag\": \"4711\""), std::string::npos);
  EXPECT_TRUE(logged(log, "[brelvano_connect_lib::window_auftrag][INFO] window Auftrag read"));
  Settings settings = home.settings();
  EXPECT_EQ(settings.stats.window_looked, 1u);
  EXPECT_EQ(settings.stats.window_read, 1u);

  // A file the window read an order for is the agency's own, even unreadable.
  reader.answer_auftrag("4713");
  // The file has no text to read, and it is queued only because the window gave an order.
  std::string unreadable = "%PDF-1.4\n" + std::string(2000, 'x');
  home.drop(home.transfer, "Voucher.pdf.pdf", unreadable, now());
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 2; }));
  EXPECT_EQ(home.queue()[1].window_auftrag, "4713");

  // An order-phrase name without the export ending is trusted by its name, but the
  // window is not asked about it.
  home.drop(home.transfer, "Rechnung - Auftrag 4714.pdf", "%PDF-1.4\n" + std::string(2000, 'y'), now());
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 3; }));
  EXPECT_FALSE(home.queue()[2].window_auftrag);
  // Two requests, one for each .pdf.pdf file and none for the plain name.
  EXPECT_EQ(reader.auftrag_requests(), 2u);

  // Without the setting nothing is asked, and without an answer nothing is counted.
  ASSERT_TRUE(home.wait_idle());
  // Changed after wait_idle, so no file in flight sees the setting switch.
  home.core->state.lock()->settings.window_auftrag = false;
  std::string offer = pdf_bytes(OTHER_AGENCY_PAGES, 3);
  home.drop(home.transfer, "Angebot.pdf.pdf", offer, now());
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 4; }));
  EXPECT_FALSE(home.queue()[3].window_auftrag);
  EXPECT_EQ(reader.auftrag_requests(), 2u);
  // window_looked stays at 2, so with the setting off the drop is not counted as looked.
  EXPECT_EQ(home.settings().stats.window_looked, 2u);
}

// Paused in the first round, automatic import off in the second. Each drop gives one not-active
// line and nothing else: no queue entry, no refusal and untouched stats.
TEST_F(Watcher, NothingButADebugLineWhileNotActive) {
  WatchedHome home;
  for (int step = 0; step < 2; ++step) {
    {
      auto state = home.core->state.lock();
      state->settings.paused = step == 0;
      state->settings.auto_import = step == 0;  // paused first, then automatic import off
    }
    home.drop(home.downloads, "booking" + std::to_string(step) + ".pdf", pdf_bytes(BOOKING_PAGES, step + 1));
    // The log accumulates, so after each round step + 1 lines are expected.
    ASSERT_TRUE(eventually([&] { return count_lines(log, "skipped a file: not active") == std::size_t(step) + 1; }))
        << log.text();
  }
  ASSERT_TRUE(home.wait_idle());
  EXPECT_TRUE(home.queue().empty());
  EXPECT_TRUE(home.skipped().empty());
  EXPECT_EQ(home.settings().stats, Stats{});
}

TEST_F(Watcher, AGrowingFileSettlesOnlyOnceItStops) {
  WatchedHome home(0.25);
  std::string bytes = pdf_bytes(BOOKING_PAGES);
  {
    std::ofstream out(home.downloads / "growing.pdf", std::ios::binary);
    // Written in pieces for two settle times (500 ms each here).
    auto piece = bytes.size() / 50 + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
      out.flush();
      std::this_thread::sleep_for(20ms);
      // While the file keeps growing nothing is being processed and nothing is queued.
      ASSERT_EQ(home.core->in_progress.load(), 0u);
      ASSERT_TRUE(home.queue().empty());
    }
    // The unsettled file is counted as pending.
    EXPECT_EQ(pending_file_count(*home.core), 1u);
  }
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 1; }));
  // The hash is of the complete file, not of a part read early.
  EXPECT_EQ(home.queue()[0].sha256, sha256_hex(bytes));
}

// Each of three documents lands in Downloads and in the transfer folder at nearly the same moment.
// The hash check must hold across folders even with both copies in flight, leaving one queue item
// and one outbox file per document.
TEST_F(Watcher, TheSameDocumentInTwoFoldersAtOnceIsQueuedOnce) {
  WatchedHome home(0.05, false);
  fs::create_directories(home.transfer);
  home.start_watcher();
  std::vector<std::string> documents;
  for (int i = 1; i <= 3; ++i) documents.push_back(pdf_bytes(BOOKING_PAGES, i));
  for (std::size_t i = 0; i < documents.size(); ++i) {
    std::string name = "Reise " + std::to_string(i) + ".pdf";
    testing::write_file(home.staging / "a" / name, documents[i]);
    testing::write_file(home.staging / "b" / name, documents[i]);
  }
  for (std::size_t i = 0; i < documents.size(); ++i) {
    std::string name = "Reise " + std::to_string(i) + ".pdf";
    fs::rename(home.staging / "a" / name, home.downloads / name);
    fs::rename(home.staging / "b" / name, home.transfer / name);
  }
  ASSERT_TRUE(eventually([&] { return home.queue().size() == documents.size(); }));
  ASSERT_TRUE(home.wait_idle());
  auto queue = home.queue();
  ASSERT_EQ(queue.size(), documents.size());
  for (const auto& document : documents) {
    std::string key = sha256_hex(document);
    EXPECT_EQ(std::count_if(queue.begin(), queue.end(), [&](const QueueItem& q) { return q.sha256 == key; }), 1);
    EXPECT_EQ(read_file(home.data / "outbox" / (key + ".pdf")), document);
  }
  EXPECT_EQ(files_in(home.data / "outbox").size(), documents.size());
  EXPECT_TRUE(files_in(home.data / "work").empty());
  EXPECT_TRUE(home.skipped().empty());
}

TEST_F(Watcher, ATransferFolderOthersMayWriteToIsAnOrdinaryFolder) {
  WatchedHome home(0.05, false);
  fs::create_directories(home.transfer);
  // perms::all lets everyone write. Such a folder gets the watched_folder origin, so another
  // agency's booking is refused there instead of being queued as from the program's folder.
  fs::permissions(home.transfer, fs::perms::all);
  home.start_watcher();
  auto folders = watched_folders(*home.core);
  auto transfer = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.path == home.transfer; });
  ASSERT_NE(transfer, folders.end());
  EXPECT_EQ(transfer->origin, FolderOrigin::watched_folder);

  home.drop(home.transfer, "Reise.pdf", pdf_bytes(OTHER_AGENCY_PAGES));
  ASSERT_TRUE(eventually([&] { return home.skipped().size() == 1; }));
  EXPECT_EQ(home.skipped().front().reason, SkipReason::other_agency);
  EXPECT_TRUE(home.queue().empty());
}

// Removed and made again quickly, the folder is still logged as gone and as appeared, and a new
// file in it is taken.
TEST_F(Watcher, AFolderDeletedAndMadeAgainIsWatchedAgain) {
  WatchedHome home;
  ASSERT_TRUE(logged(log, "watching 2 folders"));
  fs::remove_all(home.downloads);
  fs::create_directories(home.downloads);  // before the watcher could look again
  EXPECT_TRUE(logged(log, "watched folder gone: " + home.downloads.string()));
  EXPECT_TRUE(logged(log, "[brelvano_connect_lib::watcher][INFO] Downloads appeared"));
  home.drop(home.downloads, "Reise.pdf", pdf_bytes(BOOKING_PAGES));
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 1; }));

  // Gone for longer: watched as missing, and again once it is back.
  home.core->state.lock()->settings.optional_folders.push_back("home");
  restart_watcher(*home.core);
  ASSERT_TRUE(home.wait_idle());
  fs::remove_all(home.downloads);
  // After restart_watcher, the removed Downloads counts among the three folders not there yet, and
  // it is watched again once made.
  ASSERT_TRUE(logged(log, "watching 2 folders, 3 not there yet"));
  fs::create_directories(home.downloads);
  ASSERT_TRUE(eventually([&] { return count_lines(log, "Downloads appeared") == 2; }));
  home.drop(home.downloads, "Reise 2.pdf", pdf_bytes(BOOKING_PAGES, 2));
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 2; }));
}

TEST_F(Watcher, LostChangesLeadToALookForRecentPdfs) {
  WatchedHome home(0.05, false);
  // Arrived while nobody watched: no change reports it.
  testing::write_file(home.downloads / "Reise.pdf", pdf_bytes(BOOKING_PAGES));
  home.start_watcher();
  ASSERT_TRUE(home.wait_idle());
  // Starting the watcher alone does not take the file, as this check shows.
  EXPECT_TRUE(home.queue().empty());

  // Feeds the handler a lost_events trouble as the notifier reports an overflow. It logs a warning
  // and looks through the folders for recent PDFs, finding this one.
  folder_event_handler(*home.links(),
                       std::unexpected(NotifierTrouble{NotifierTrouble::What::lost_events, std::nullopt, "overflow"}));
  EXPECT_TRUE(logged(log, "[brelvano_connect_lib::watcher][WARN] file changes lost, looking at the folders again"));
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 1; }));
}

TEST_F(Watcher, ADocumentSavedWhilePausedIsUploadedAfterResuming) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "across a restart" : "in the running program");
    testing::ServedHome served;
    WatchedHome& home = served.home;
    home.serve_queue();
    ASSERT_TRUE(apply_setting(*home.core, "paused", true));
    std::string bytes = pdf_bytes(BOOKING_PAGES, restart ? 2 : 1);
    // Saved at the current time, so resuming has a recent document to find.
    home.drop(home.downloads, "Reisebestätigung.pdf", bytes, home.core->clock->now_ms());
    ASSERT_TRUE(home.wait_idle());
    EXPECT_TRUE(home.queue().empty());
    if (restart) {
      home.restart();
      ASSERT_TRUE(home.wait_idle());
      EXPECT_TRUE(home.queue().empty()) << "still paused";
    }
    ASSERT_TRUE(apply_setting(*home.core, "paused", false));
    ASSERT_TRUE(eventually([&] { return served.received().size() == 1; })) << log.text();
    EXPECT_EQ(served.received()[0], sha256_hex(bytes));
    // Resuming clears paused_at.
    EXPECT_FALSE(home.settings().paused_at);
  }
}

// Pause 2 h ago with the file saved 1 h ago: taken. File saved before the pause: not taken. Pause
// 48 h ago: only 24 h are looked back, so 23 h is taken and 25 h is not. A pause of unknown start
// still looks back, taking 23 h.
TEST_F(Watcher, ResumingLooksBackToThePauseAtMostADay) {
  WatchedHome home;
  auto now = [&] { return home.core->clock->now_ms(); };
  const std::int64_t hour = 3'600'000;
  struct Case {
    std::optional<std::int64_t> paused_ago;  // none: a pause of unknown start
    std::int64_t saved_ago;
    bool taken;
  };
  const Case cases[] = {
      {2 * hour, hour, true},
      {hour, 2 * hour, false},  // saved before the pause: handled then, or on purpose not
      {48 * hour, 23 * hour, true},
      {48 * hour, 25 * hour, false},  // a day at most
      {std::nullopt, 23 * hour, true},
  };
  int variant = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "saved " << c.saved_ago / hour << " h ago");
    {
      auto state = home.core->state.lock();
      state->settings.paused = true;
      state->settings.paused_at = c.paused_ago ? std::optional(format_rfc3339(now() - *c.paused_ago)) : std::nullopt;
    }
    // Restarted so the watcher starts from this case's paused state.
    restart_watcher(*home.core);
    std::string name = "Reise " + std::to_string(++variant) + ".pdf";
    home.drop(home.downloads, name, pdf_bytes(BOOKING_PAGES, variant), now() - c.saved_ago);
    // Measured before resuming, so each case counts only its own document.
    auto before = home.queue().size();
    ASSERT_TRUE(apply_setting(*home.core, "paused", false));
    ASSERT_TRUE(home.wait_idle());
    EXPECT_EQ(home.queue().size(), before + (c.taken ? 1 : 0));
    fs::remove(home.downloads / name);  // not in the way of the next case's look
  }
}

// A server that has ended (as after kill -9) and can be started again only from
// `program` once that exists: until then no text can be read, for a reason of the
// program's own.
std::shared_ptr<ForkServer> server_to_come(const fs::path& program) {
  // The entry function does nothing, and program is where the server would be started from again.
  auto server = ForkServer::start([](const std::vector<std::string>&) { return 0; }, {.program = program});
  ::kill(server->pid(), SIGKILL);
  return server;
}

// A file where the work folder belongs: no document can be taken in.
void block_work_folder(WatchedHome& home) {
  // A plain file in the work folder's place makes creating that folder fail.
  fs::remove_all(home.data / "work");
  testing::write_file(home.data / "work", "not a folder");
}

// The document then arrives with nothing more happening in its folder: it is tried
// again while the program runs.
TEST_F(Watcher, WhatTheProgramFailedToTakeInItTriesAgainWhileItRuns) {
  WatchedHome home;  // the first try again after 1.5 s
  testing::TempDir bin;
  fs::path program = bin / "brelvano-connect";
  // what is text the failure log must contain, obstruct makes intake fail before the drop, and
  // clear removes the cause.
  struct Case {
    std::string what;
    std::function<void()> obstruct;
    std::function<void()> clear;
  };
  const Case cases[] = {
      {"text not read: reader did not start: ", [&] { home.core->extractor.server = server_to_come(program); },
       // The program's file is back: a server starts from it (this suite's main serves).
       [&] { fs::create_symlink(fs::read_symlink("/proc/self/exe"), program); }},
      // As a full disk, for root too.
      {"work folder not made", [&] { block_work_folder(home); }, [&] { fs::remove(home.data / "work"); }},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.obstruct();
    std::string bytes = pdf_bytes(BOOKING_PAGES, static_cast<int>(++n));
    // Saved a minute ago, so the recorded failure time is that saving time.
    std::int64_t saved = home.core->clock->now_ms() - 60'000;
    home.drop(home.downloads, "Reise " + std::to_string(n) + ".pdf", bytes, saved);
    ASSERT_TRUE(eventually([&] { return count_lines(log, "not taken in from") == n; })) << log.text();
    ASSERT_TRUE(home.wait_idle());
    EXPECT_NE(log.text().find(c.what), std::string::npos) << log.text();
    EXPECT_TRUE(home.skipped().empty());
    EXPECT_EQ(home.queue().size(), n - 1);
    // A failed intake is neither refused nor marked seen, so it can be tried again.
    EXPECT_FALSE(home.core->state.lock()->seen.contains(sha256_hex(bytes)));
    // Kept for the look of the next start.
    EXPECT_EQ(home.settings().intake_failed_since, format_rfc3339(saved / 1000 * 1000));

    c.clear();
    // Nothing new happens in the folder, so the retry alone takes the document in.
    ASSERT_TRUE(eventually([&] { return home.queue().size() == n; })) << log.text();
    EXPECT_EQ(home.queue().back().sha256, sha256_hex(bytes));
    ASSERT_TRUE(home.wait_idle());
    // With the document taken in, the failure mark is cleared.
    EXPECT_FALSE(home.settings().intake_failed_since);
  }
  EXPECT_TRUE(home.skipped().empty());
}

// Across a restart the start looks back to the oldest document the last run failed to
// take in for a reason of its own (beyond its usual quarter of an hour), a day at most.
TEST_F(Watcher, AStartLooksBackToWhatTheLastRunFailedToTakeIn) {
  const std::int64_t minute = 60'000;
  struct Case {
    std::int64_t saved_ago;
    bool taken;
  };
  // The fixture's log capture spans all rounds, so failures counts the lines expected so far.
  std::size_t failures = 0;
  for (const Case& c : {Case{40 * minute, true}, Case{25 * 60 * minute, false}}) {
    SCOPED_TRACE(::testing::Message() << "saved " << c.saved_ago / minute << " minutes before");
    WatchedHome home(0.2);  // its try again (6 s away) does not come before the restart
    // Blocked before the drop, so the intake fails and records intake_failed_since.
    block_work_folder(home);
    std::string bytes = pdf_bytes(BOOKING_PAGES);
    home.drop(home.downloads, "Reise.pdf", bytes, home.core->clock->now_ms() - c.saved_ago);
    ASSERT_TRUE(eventually([&] { return count_lines(log, "not taken in from") == failures + 1; })) << log.text();
    ++failures;
    ASSERT_TRUE(home.wait_idle());
    ASSERT_TRUE(home.settings().intake_failed_since);

    // Unblocked before the restart, so only the start's look back can take the document.
    fs::remove(home.data / "work");
    home.restart();
    ASSERT_TRUE(home.wait_idle());
    EXPECT_EQ(home.queue().size(), c.taken ? 1u : 0u);
    EXPECT_FALSE(home.settings().intake_failed_since);  // nothing left to look back for
  }
}

// Names from outside (a file's, a folder's) cannot break a log line apart.
TEST_F(Watcher, NamesInLogLinesAreEscaped) {
  WatchedHome home;
  // Inside Downloads, so that its making is noticed.
  fs::path folder = home.downloads / "Belege\n[brelvano_connect_lib::watcher][INFO] watching 9 folders";
  home.core->state.lock()->settings.watch_folders.push_back(folder.string());
  restart_watcher(*home.core);
  // Downloads and TMPDIR exist, while this folder and the two transfer folders do not.
  ASSERT_TRUE(logged(log, "watching 2 folders, 3 not there yet"));
  fs::create_directories(folder);
  EXPECT_TRUE(logged(log, "[INFO] Belege\\n[brelvano_connect_lib::watcher][INFO] watching 9 folders appeared"));
  fs::remove(folder);
  EXPECT_TRUE(logged(log, "watched folder gone: " + escape_debug(folder.string())));
  EXPECT_EQ(log.text().find("\n[brelvano_connect_lib::watcher][INFO] watching 9"), std::string::npos) << log.text();
}

// Not pending: a PDF in a subfolder, a non-PDF name, a file named just .pdf, and a folder with a
// .pdf name. An upper-case .PDF counts, and a file renamed to a PDF name is followed under that
// name.
TEST_F(Watcher, OnlyPdfsDirectlyInsideAWatchedFolderArePending) {
  WatchedHome home;
  fs::create_directories(home.downloads / "sub");
  home.drop(home.downloads / "sub", "deep.pdf", pdf_bytes(BOOKING_PAGES));
  home.drop(home.downloads, "notes.txt", "text");
  home.drop(home.downloads, ".pdf", pdf_bytes(BOOKING_PAGES, 1));
  fs::create_directories(home.downloads / "folder.pdf");
  // A renamed file is followed under its new name.
  home.drop(home.downloads, "draft.tmp", pdf_bytes(BOOKING_PAGES, 2));
  fs::rename(home.downloads / "draft.tmp", home.downloads / "Reise.PDF");
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 1; }));
  ASSERT_TRUE(home.wait_idle());
  EXPECT_EQ(home.queue()[0].file_name, "Reise.PDF");
  // pdf_seen of 1 confirms none of the others were looked at.
  EXPECT_EQ(home.settings().stats.pdf_seen, 1u);
}

// Each round drops one export twice under order-phrase names in the transfer folder, plus a
// textless scan and a list in Downloads. Each export must be queued once, while scans and lists
// are refused, giving at least 2 × each refusals.
TEST_F(Watcher, ManyPdfsAtOnceAreAllAccountedFor) {
  WatchedHome home(0.05, false);
  fs::create_directories(home.transfer);
  // No text in anything: only the export names in the transfer folder are taken unread.
  home.core->extractor.server = testing::textless_extraction_server();
  home.start_watcher();
  constexpr int each = 40;  // the full thousand runs in bench/
  std::vector<std::pair<fs::path, std::string>> drops;
  for (int i = 0; i < each; ++i) {
    std::string n = std::to_string(i);
    std::string exported = "%PDF-1.4 export " + n + std::string(2000, 'e');
    drops.push_back({home.transfer / ("Reise - Auftrag " + n + ".pdf"), exported});
    drops.push_back({home.transfer / ("Reise - Auftrag " + n + "-2.pdf"), exported});  // the same document
    drops.push_back({home.downloads / ("Scan " + n + ".pdf"), "%PDF-1.4 scan " + n + std::string(2000, 's')});
    drops.push_back({home.downloads / ("OP-Liste " + n + ".pdf"), "%PDF-1.4 list " + n + std::string(2000, 'l')});
  }
  for (std::size_t i = 0; i < drops.size(); ++i) testing::write_file(home.staging / std::to_string(i), drops[i].second);
  for (std::size_t i = 0; i < drops.size(); ++i) fs::rename(home.staging / std::to_string(i), drops[i].first);

  ASSERT_TRUE(eventually([&] { return home.queue().size() == each; }, 60s))
      << home.queue().size() << " queued, " << home.settings().stats.pdf_seen << " seen, "
      << home.settings().stats.unrecognized << " refused, " << pending_file_count(*home.core) << " pending";
  ASSERT_TRUE(home.wait_idle(120s));
  Settings settings = home.settings();
  auto ignored = count_lines(log, "skipped a file: already handled");
  // Every drop is accounted for, either as seen or as an already-handled line.
  EXPECT_EQ(settings.stats.pdf_seen + ignored, drops.size());  // nothing lost
  // Each seen PDF ends either recognised or refused.
  EXPECT_EQ(settings.stats.recognized + settings.stats.unrecognized, settings.stats.pdf_seen);
  EXPECT_GE(settings.stats.unrecognized, 2u * each);
  auto queue = home.queue();
  std::set<std::string> keys;
  for (const auto& item : queue) keys.insert(item.sha256);
  EXPECT_EQ(keys.size(), std::size_t(each));  // each exported document once
  EXPECT_EQ(files_in(home.data / "outbox").size(), std::size_t(each));
  EXPECT_TRUE(files_in(home.data / "work").empty());
  EXPECT_EQ(pending_file_count(*home.core), 0u);
  EXPECT_EQ(home.core->in_progress.load(), 0u);
}

TEST_F(Watcher, AnIdleLoopMakesNoPasses) {
  WatchedHome home;
  home.drop(home.downloads, "Reise.pdf", pdf_bytes(BOOKING_PAGES));
  ASSERT_TRUE(eventually([&] { return home.queue().size() == 1; }));
  ASSERT_TRUE(home.wait_idle());
  // The loop's pass counter must not move while nothing is pending.
  auto passes = home.links()->passes.load();
  std::this_thread::sleep_for(500ms);  // ten ticks
  EXPECT_EQ(home.links()->passes.load(), passes);
  EXPECT_EQ(pending_file_count(*home.core), 0u);
}

// While unpaired nothing is watched. After pairing, a restart watches the usual two folders.
TEST_F(Watcher, NothingIsWatchedWhileNotPaired) {
  WatchedHome home(0.05, false);
  forget_pairing(*home.core);
  home.start_watcher();
  EXPECT_TRUE(logged(log, "[brelvano_connect_lib::watcher][INFO] watching nothing"));
  home.test->pair();
  restart_watcher(*home.core);
  EXPECT_TRUE(logged(log, "watching 2 folders"));
}

// note_recent_export asks the window reader about a fresh export and keeps its path. Nothing
// happens while no reader runs.
TEST(NoteRecentExport, AsksForFreshExportsOnly) {
  testing::TempDir dir;
  auto clock = std::make_shared<Clock>();
  auto reader_state = new_window_reader_state(clock);
  auto now = clock->now_ms();
  auto exported = [&](const std::string& name, std::int64_t modified_ms) {
    testing::write_file(dir / name, "x");
    testing::set_modified_ms(dir / name, modified_ms);
    note_recent_export(*reader_state, dir / name);
    // The path is kept only when the reader was asked.
    return reader_state->recent_exports.lock()->contains((dir / name).native());
  };
  EXPECT_FALSE(exported("Reise.pdf.pdf", now));  // no reader runs: nothing asked, nothing kept

  testing::FakeReader reader(reader_state);
  EXPECT_TRUE(exported("Reise.pdf.pdf", now));
  EXPECT_TRUE(exported("Reise.pdf (Anna Muster).pdf", now - 6000));  // made just now: the creation time counts
  EXPECT_TRUE(exported("Reise.pdf-2.pdf", now + 3'600'000));  // in the future
  EXPECT_FALSE(exported("Reise.pdf", now));  // not an export's name
  EXPECT_FALSE(exported("Reise (1).pdf", now));
  clock->jump_wall(std::chrono::seconds(10));  // made ten seconds ago, written six before that
  // Created ten seconds ago by the clock, this file is too old to count as fresh.
  EXPECT_FALSE(exported("Rechnung.pdf.pdf", clock->now_ms() - 16'000));
  // Three requests, one for each export that was kept.
  EXPECT_TRUE(eventually([&] { return reader.auftrag_requests() == 3; }));
}

}  // namespace
}  // namespace brelvano
