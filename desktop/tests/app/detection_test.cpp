/*
 * Checks how the MyJack process is found, using a fake /proc tree written to a temp folder with a
 * /proc/stat boot time and per-process comm, cmdline and stat files. scan_processes reads that
 * tree through a TestCore whose third argument is the tree's root and returns one status.
 * MyJackSource::detect finds an install folder from the Windows folder variables. process_record
 * and is_myjack_process decide which process matches, and refresh_detection rescans at most once
 * per interval unless forced. The final test checks the same path against a real child process.
 */
#include "app/detection.hpp"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_file;

// A /proc tree with the given processes: name, arguments, start ticks.
struct FakeProcess {
  int pid;
  std::string comm;
  std::vector<std::string> arguments;
  std::uint64_t start_ticks;
};

void make_proc(const fs::path& root, const std::vector<FakeProcess>& processes) {
  // The reader takes boot time from the btime line and adds each process's start ticks divided by
  // the clock rate to get a wall-clock start.
  write_file(root / "stat", "cpu 1 2 3\nbtime 1700000000\n");
  for (const auto& p : processes) {
    auto dir = root / std::to_string(p.pid);
    write_file(dir / "comm", p.comm + "\n");
    std::string cmdline;
    // Each argument is followed by a NUL, as in the kernel's cmdline; an empty list gives an empty
    // file, so pid 14 can only match by name.
    for (const auto& a : p.arguments) cmdline += a + '\0';
    write_file(dir / "cmdline", cmdline);
    // The command name may hold blanks and parentheses: fields count after the last ")".
    write_file(dir / "stat", std::to_string(p.pid) + " (" + p.comm + " (x) y) S" +
                                 " 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(p.start_ticks) + " 0 0\n");
  }
}

TEST(Detection, MyJackRecognisedFromTheProcessList) {
  testing::TempDir dir;
  // Clearing every folder variable leaves no install folder to find, so install_path must stay
  // empty below.
  testing::ScopedEnv appdata("APPDATA", std::nullopt);
  testing::ScopedEnv programs("PROGRAMFILES", std::nullopt);
  testing::ScopedEnv programs86("PROGRAMFILES(X86)", std::nullopt);
  testing::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  // Start ticks are scaled by the clock rate, so 100 * hz ticks is 100 seconds after boot.
  long hz = ::sysconf(_SC_CLK_TCK);
  make_proc(dir / "proc", {
                              {10, "bash", {"bash"}, 5},
                              {11, "java", {"/usr/bin/java", "-cp", "ULC/JackPlus/lib", "Main"}, 100 * static_cast<std::uint64_t>(hz)},
                              {12, "javaw.exe", {"javaw", "de.bewotec.myjack.client.MyJack"}, 0},
                              {13, "java", {"java", "-jar", "other.jar"}, 1},
                              {14, "MyJack.exe", {}, 50 * static_cast<std::uint64_t>(hz)},
                          });
  testing::TestCore t(dir / "data", 1.0, dir / "proc");
  auto statuses = scan_processes(*t.core);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0].running);
  EXPECT_TRUE(statuses[0].installed);  // running counts as installed without an install folder
  EXPECT_FALSE(statuses[0].install_path);
  // Pid 12's zero start is skipped, and pid 14 gives 1700000000 + 50 = 1700000050, earlier than
  // pid 11's 1700000100.
  EXPECT_EQ(statuses[0].started, 1'700'000'050u);  // the earliest non-zero start
}

TEST(Detection, InstallPathAndRecords) {
  testing::TempDir dir;
  testing::ScopedEnv programs("PROGRAMFILES", std::nullopt);
  testing::ScopedEnv programs86("PROGRAMFILES(X86)", (dir / "pf86").string());
  testing::ScopedEnv appdata("APPDATA", (dir / "roaming").string());
  // The executable is placed under the x86 program folder only, so detect must check that folder
  // too.
  write_file(dir / "pf86" / "myJACK" / "myJACK.exe", "");
  fs::create_directories(dir / "roaming" / "Bewotec" / "myjack");
  MyJackSource source;
  // An empty process list gives a status that is installed from the folder alone, with no run or
  // start time.
  auto status = source.detect({});
  EXPECT_EQ(status.install_path, (dir / "pf86" / "myJACK" / "myJACK.exe").string());
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.started);

  // The record lowercases the name and joins the arguments with spaces, lowercasing them as well.
  auto record = process_record({1, "JAVAW.EXE", 0}, std::vector<std::string>{"C:\\ULC\\JackPlus", "X"});
  EXPECT_EQ(record.name, "javaw.exe");
  EXPECT_EQ(record.command_line, "c:\\ulc\\jackplus x");
  EXPECT_TRUE(is_myjack_process(record));
  EXPECT_FALSE(is_myjack_process({"javaw.exe", "other", 0}));
  EXPECT_TRUE(is_myjack_process({"myjack.exe", "", 0}));
  // The path marker alone is not enough: bash holds it but does not match.
  EXPECT_FALSE(is_myjack_process({"bash", "ulc/jackplus", 0}));
}

TEST(Detection, RefreshScansOncePerMinuteUnlessForced) {
  testing::TempDir dir;
  make_proc(dir / "proc", {{14, "myjack", {}, 0}});
  // At a scale of 0.01, the one-minute interval is 0.6 seconds of real time.
  testing::TestCore t(dir / "data", 0.01, dir / "proc");
  t.run(refresh_detection(t.core, false));
  EXPECT_TRUE(find_myjack(*t.core));
  EXPECT_EQ(t.app->payloads("state-changed").size(), 1u);  // changed: published

  fs::remove_all(dir / "proc" / "14");
  // The process folder is gone, but an unforced refresh inside the interval keeps the last result.
  t.run(refresh_detection(t.core, false));  // within the interval: nothing happens
  EXPECT_TRUE(find_myjack(*t.core));
  t.run(refresh_detection(t.core, true));   // forced: scans at once
  EXPECT_FALSE(find_myjack(*t.core));
  EXPECT_EQ(t.app->payloads("state-changed").size(), 2u);
  t.run(refresh_detection(t.core, true));   // unchanged: nothing published
  EXPECT_EQ(t.app->payloads("state-changed").size(), 2u);

  make_proc(dir / "proc", {{14, "myjack", {}, 0}});
  // 610 ms is just over the scaled 600 ms interval, so the unforced refresh scans again.
  std::this_thread::sleep_for(610ms);  // a minute of program time at this scale
  t.run(refresh_detection(t.core, false));
  EXPECT_TRUE(find_myjack(*t.core));
}

TEST(Detection, ARealJavaProcessWithTheMarker) {
  testing::TempDir dir;
  auto java = dir / "ulc" / "jackplus" / "java";
  fs::create_directories(java.parent_path());
  // A copy of sleep named java, in a path holding ulc/jackplus, gives a real process whose name
  // and argument carry the marker.
  fs::copy_file("/bin/sleep", java);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(java.c_str(), java.c_str(), "30", nullptr);
    ::_exit(127);
  }
  // The pause gives the child time to exec before the scan.
  std::this_thread::sleep_for(100ms);
  testing::TestCore t(dir / "data");
  auto statuses = scan_processes(*t.core);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0].running);
  ASSERT_TRUE(statuses[0].started);
  EXPECT_NEAR(static_cast<double>(*statuses[0].started), static_cast<double>(std::time(nullptr)), 5.0);
}

}  // namespace
}  // namespace brelvano
