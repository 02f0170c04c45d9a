/*
 * Checks launch handling: parse_launch_args turns argv and the launching folder into a pair code,
 * an autostart flag, a trip id and PDF files. is_app_link recognises the app's link scheme.
 * on_second_instance applies a later launch to a running TestCore, and the tests observe its
 * effects through posted tasks, emitted event payloads, created windows and captured log text.
 */
#include "app/launch.hpp"

#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using testing::TempDir;
using testing::TestCore;
namespace fs = std::filesystem;

struct LaunchCase {
  std::vector<std::string> args;
  LaunchArgs expected;
};

TEST(ParseLaunchArgs, ReadsPairingAutostartAndLinks) {
  // "--pair" takes the next argument even if it is a flag, a trailing "--pair" sets nothing, and
  // the last pair code wins. Flags must match exactly. The scheme ignores case but "trip" does
  // not. Ids of up to 64 characters from letters, digits, "_" and "-" are accepted. When a valid
  // trip link is present, the expected result keeps only the trip id.
  const std::vector<LaunchCase> cases = {
      {{"prog"}, {}},
      {{"prog", "--pair", "ABCD-EFGH"}, {.pair_code = "ABCD-EFGH"}},
      {{"prog", "--pair=ABCDEFGH"}, {.pair_code = "ABCDEFGH"}},
      {{"prog", "--pair", "--autostart"}, {.pair_code = "--autostart"}},
      {{"prog", "--pair"}, {}},
      {{"prog", "--pair="}, {.pair_code = ""}},
      {{"prog", "--pair", "X", "--pair=Y"}, {.pair_code = "Y"}},
      {{"prog", "--autostart"}, {.autostart = true}},
      {{"prog", "--Autostart", "--autostart=1", " --autostart"}, {}},
      {{"prog", "BRELVANO-CONNECT://trip/abc_1-2/"}, {.trip_id = "abc_1-2"}},
      {{"prog", "brelvano-connect:Trip/abc"}, {}},
      {{"prog", "brelvano-connect:trip/" + std::string(65, 'a')}, {}},
      {{"prog", "brelvano-connect:trip/" + std::string(64, 'a')}, {.trip_id = std::string(64, 'a')}},
      {{"prog", "brelvano-connect:trip//abc"}, {}},
      {{"prog", "brelvano-connect:trip/a.b"}, {}},
      {{"prog", "brelvano-connect:open"}, {}},
      {{"prog", "brelvano-connect"}, {}},
      {{"prog", "--autostart", "--pair", "X", "brelvano-connect:trip/t1", "--pair=Z"}, {.trip_id = "t1"}},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined arguments are printed with a failure to show which case broke.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(parse_launch_args(c.args, "/"), c.expected) << joined;
  }
}

TEST(ParseLaunchArgs, TakesExistingPdfFilesOnly) {
  TempDir dir;
  testing::write_file(dir / "a.PDF", "%PDF-1.4");
  testing::write_file(dir / "b.pdf.txt", "x");
  fs::create_directories(dir / "folder.pdf");
  testing::write_file(dir / "sub" / "c.pdf", "%PDF-1.4");
  fs::create_symlink(dir / "sub" / "c.pdf", dir / "link.pdf");
  auto launch = parse_launch_args({"prog", (dir / "a.PDF").string(), (dir / "b.pdf.txt").string(),
                                   (dir / "folder.pdf").string(), (dir / "missing.pdf").string(), "sub/c.pdf",
                                   "link.pdf"},
                                  dir.path());
  // Only existing regular files ending in ".pdf" in any case are kept, in argument order. A
  // symlink to such a file counts, while the ".pdf.txt" file, the folder and the missing file are
  // dropped.
  EXPECT_EQ(launch.files,
            (std::vector<fs::path>{dir / "a.PDF", dir / "sub" / "c.pdf", dir / "link.pdf"}));
}

TEST(ParseLaunchArgs, RelativePathsFollowTheLaunchingDirectory) {
  TempDir first, second;
  testing::write_file(second / "ticket.pdf", "%PDF-1.4");
  // A relative name is resolved against the given folder, not the process's working folder, so the
  // same name is found in one folder and not the other.
  EXPECT_TRUE(parse_launch_args({"prog", "ticket.pdf"}, first.path()).files.empty());
  EXPECT_EQ(parse_launch_args({"prog", "ticket.pdf"}, second.path()).files,
            std::vector<fs::path>{second / "ticket.pdf"});
}

TEST(IsAppLink, NeedsTheWholeSchemeAndColon) {
  EXPECT_TRUE(is_app_link("brelvano-connect:"));
  EXPECT_TRUE(is_app_link("BreLVANO-connect:x"));
  EXPECT_FALSE(is_app_link("brelvano-connect"));
  EXPECT_FALSE(is_app_link("brelvano-connect/"));
  // The scheme must start the string and end in a colon, though its case may vary.
  EXPECT_FALSE(is_app_link(" brelvano-connect:"));
}

class SecondLaunch : public ::testing::Test {
 protected:
  // Window generation counters are globals, so they are reset to keep one test's window state out
  // of the next.
  void SetUp() override {
    main_window_generation = 0;
    painted_generation = 0;
  }
  // dir is declared before t because t is built from dir's path.
  TempDir dir;
  TestCore t{dir.path()};
  testing::LogCapture log;
};

TEST_F(SecondLaunch, TripLinkSetsTheTripAndOpensTheWindow) {
  on_second_instance(*t.app, {"prog", "BRELVANO-CONNECT://trip/abc_1-2/"}, "/");
  EXPECT_EQ(t.core->trip_to_show.copy(), "abc_1-2");
  // A trip link stores the id, emits show-trip with a null payload and posts one task that creates
  // the main window.
  EXPECT_EQ(t.app->payloads("show-trip"), std::vector<std::string>{"null"});
  EXPECT_EQ(t.app->run_posted(), 1u);
  EXPECT_TRUE(t.app->window_exists("main"));
}

TEST_F(SecondLaunch, TwoLinksLeaveTheSecondTrip) {
  on_second_instance(*t.app, {"prog", "brelvano-connect:trip/first"}, "/");
  on_second_instance(*t.app, {"prog", "brelvano-connect:trip/second"}, "/");
  // The stored trip is overwritten, not queued.
  EXPECT_EQ(t.core->trip_to_show.copy(), "second");
}

TEST_F(SecondLaunch, AutostartChangesNothing) {
  on_second_instance(*t.app, {"prog", "--autostart"}, "/");
  // An autostart launch while the app already runs posts no task and emits no event.
  EXPECT_EQ(t.app->posted_count(), 0u);
  EXPECT_TRUE(t.app->events().empty());
}

TEST_F(SecondLaunch, NoArgumentsBringsTheWindowUp) {
  on_second_instance(*t.app, {"prog"}, "/");
  t.app->run_posted();
  EXPECT_EQ(t.app->window_log(), std::vector<std::string>{"create main"});
}

TEST_F(SecondLaunch, PairingWhilePairedIsIgnored) {
  t.pair();
  // Already paired, the code is logged as ignored and no window is opened.
  on_second_instance(*t.app, {"prog", "--pair", "ABCD-EFGH"}, "/");
  EXPECT_EQ(t.app->posted_count(), 0u);
  EXPECT_NE(log.text().find("[brelvano_connect_lib][INFO] --pair ignored, already paired"), std::string::npos);
}

TEST_F(SecondLaunch, FailedPairingOpensTheWindow) {
  on_second_instance(*t.app, {"prog", "--pair=ABCD-EFGH"}, "/");
  // Pairing runs off the calling thread, so the test waits up to 200 × 10 ms = 2 s for its failure
  // to post the window task.
  for (int i = 0; i < 200 && t.app->posted_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(t.app->run_posted(), 1u);
  EXPECT_TRUE(t.app->window_exists("main"));
  EXPECT_NE(log.text().find("[ERROR] pairing from the command line failed: "), std::string::npos);
}

TEST_F(SecondLaunch, FilesBeforeTheSetupIsFinishedAreDropped) {
  testing::write_file(dir / "in" / "a.pdf", "%PDF-1.4");
  on_second_instance(*t.app, {"prog", "a.pdf"}, dir / "in");
  // While unpaired, the dropped file is logged and no show-booking event is emitted.
  EXPECT_EQ(t.app->run_posted(), 2u);  // the launch's window and the files' window
  EXPECT_NE(log.text().find("[brelvano_connect_lib::open_with][INFO] 1 opened file(s) not added: the setup is not finished"),
            std::string::npos);
  EXPECT_TRUE(t.app->payloads("show-booking").empty());
}

TEST_F(SecondLaunch, FilesOfAFinishedSetupGoToTheManualTrip) {
  t.pair();
  testing::write_file(dir / "in" / "a.pdf", "%PDF-1.4");
  on_second_instance(*t.app, {"prog", "a.pdf"}, dir / "in");
  EXPECT_NE(log.text().find("[INFO] 1 file(s) opened with Voravez"), std::string::npos);
  // Once paired, the file is taken in and the booking view is requested with a null payload.
  EXPECT_EQ(t.app->payloads("show-booking"), std::vector<std::string>{"null"});
  // The file's check answers it (it is too short to be a PDF).
  EXPECT_TRUE(testing::eventually([&] {
    auto files = t.core->booking.copy().files;
    return files.size() == 1 && files[0].state == BookingFileState::refused;
  }));
}

TEST_F(SecondLaunch, BeforeSetupOnlyTheWindowOpens) {
  // With no managed state, the second launch only opens the window: no trip is stored and no event
  // is emitted.
  t.app->manage(nullptr);
  on_second_instance(*t.app, {"prog", "brelvano-connect:trip/t1"}, "/");
  EXPECT_EQ(t.app->posted_count(), 1u);
  EXPECT_FALSE(t.core->trip_to_show.copy());
  EXPECT_TRUE(t.app->events().empty());
}

}  // namespace
}  // namespace brelvano
