/*
 * Checks the logging module: how one line is laid out, how a short target name is widened to a
 * module path, and how the file output rotates. The rotation test swaps in a clock it controls, so
 * the name of each rotated file follows from the second it holds. The rotation test turns file
 * output on first and stops it again at the end.
 */
#include "support/log.hpp"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The expected text shows that only the message is folded to ASCII: the ü in the target is kept,
// the message's umlauts and ellipsis are spelled out, and its newline stays as it is.
TEST(Log, LineLayoutFoldsOnlyTheMessage) {
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1717164187));
  EXPECT_EQ(log::format_log_line(when, "brelvano_connect_lib::window", spdlog::level::warn,
                                 "the page did not report its first frame"),
            "[2024-05-31][14:03:07][brelvano_connect_lib::window][WARN] the page did not report its first frame");
  EXPECT_EQ(log::format_log_line(when, "brelvano_connect_lib::ü", spdlog::level::err, "Grüße…\nweiter"),
            "[2024-05-31][14:03:07][brelvano_connect_lib::ü][ERROR] Gruesse...\nweiter");
}

TEST(Log, TargetsAreModulePaths) {
  // Capture starts before the first call, so every record written below lands in `text`.
  testing::LogCapture capture;
  log::to("store").info("x {}", 1);
  // An empty target yields the bare root path with no trailing separator.
  log::to("").warn("root");
  // A debug record is dropped at the default level, so the word "hidden" must not appear.
  log::to("store").debug("hidden at the default level");
  auto text = capture.text();
  EXPECT_NE(text.find("[brelvano_connect_lib::store][INFO] x 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[brelvano_connect_lib][WARN] root\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

// Collects every file name except the live connect.log, which means the rotated dated files plus
// any .bak copies.
std::set<std::string> dated_files(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != "connect.log") names.insert(entry.path().filename().string());
  return names;
}

TEST(Log, RotationKeepsThreeDatedFiles) {
  testing::TempDir dir;
  // The clock is shared through a pointer, so the logger's copy of the lambda sees each later
  // increment.
  auto second = std::make_shared<std::int64_t>(1717164187);
  // The arguments are the folder, a size limit of 200 bytes and the clock used to name rotated
  // files.
  log::write_to_file({dir.path(), 200, [second] {
                        return std::chrono::system_clock::time_point(std::chrono::seconds(*second));
                      }});
  const std::string line(100, 'x');
  log::to("rotation").info("{}", line);  // ~160 bytes: fits into the empty file
  log::to("rotation").info("{}", line);  // rotated first
  EXPECT_EQ(dated_files(dir.path()), (std::set<std::string>{"connect_2024-05-31_14-03-07.log"}));

  // Rotating twice within one second would reuse the same dated name, so the earlier file is kept
  // under a .bak suffix.
  log::to("rotation").info("{}", line);  // same second: the older dated file becomes .bak
  EXPECT_EQ(dated_files(dir.path()),
            (std::set<std::string>{"connect_2024-05-31_14-03-07.log", "connect_2024-05-31_14-03-07.log.bak"}));

  // Each pass moves the clock one second ahead and forces another rotation, which produces more
  // dated files than the three that are kept.
  for (int i = 0; i < 5; ++i) {
    ++*second;
    log::to("rotation").info("{}", line);
  }
  auto names = dated_files(dir.path());
  EXPECT_EQ(names.size(), 3u);  // .bak copies are cleaned up with the rest
  EXPECT_EQ(*names.rbegin(), "connect_2024-05-31_14-03-12.log");
  EXPECT_EQ(names.count("connect_2024-05-31_14-03-07.log.bak"), 0u);

  // A record larger than the limit goes whole into an empty file.
  log::to("rotation").info("{}", std::string(500, 'y'));
  EXPECT_NE(testing::read_file(dir.path() / "connect.log").find(std::string(500, 'y')), std::string::npos);
  // Ends file output, since the folder and the clock belong to this test.
  log::stop_writing();
}

}  // namespace
}  // namespace brelvano
