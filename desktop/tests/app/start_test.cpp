/*
 * Tests the two start-up decisions: whether a launch counts as a login start, and which mode the
 * command line selects.
 */
#include "app/start.hpp"

#include <gtest/gtest.h>

#include "app/entry.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;

TEST(LaunchedAtLogin, OnlyAPackagedStartByItsTaskCounts) {
  struct Case {
    bool packaged;
    std::expected<bool, std::string> answer;
    std::chrono::milliseconds delay;
    bool expected;
  };
  // Only a packaged build asks its package, and only a true answer within the limit counts. An
  // error, false, or a 300 ms answer past the 100 ms limit all give false.
  const std::vector<Case> cases = {
      {false, true, 0ms, false},
      {true, true, 0ms, true},
      {true, false, 0ms, false},
      {true, std::unexpected(std::string("no activation")), 0ms, false},
      {true, true, 300ms, false},  // the answer comes after the limit
  };
  for (const auto& c : cases) {
    auto package = std::make_shared<testing::FakePackage>();
    package->packaged = c.packaged;
    package->launched = c.answer;
    package->delay = c.delay;
    EXPECT_EQ(launched_at_login(LaunchArgs{}, package, 100ms), c.expected);
    // An unpackaged build must never ask. For a delayed answer the question may not yet be
    // recorded when the call returns.
    EXPECT_EQ(package->asked.load() > 0 || c.delay > 0ms, c.packaged);
  }
  auto never = std::make_shared<testing::FakePackage>();
  never->packaged = true;
  // --autostart counts as a login start by itself.
  EXPECT_TRUE(launched_at_login(LaunchArgs{.autostart = true}, never, 100ms));
}

TEST(SelectMode, ComparesTheFirstArgumentExactly) {
  // Only the first argument is compared, whole and case-sensitive, so uppercase, "=a", a leading
  // blank or an earlier flag all give the desktop mode.
  const std::vector<std::pair<std::vector<std::string>, Mode>> cases = {
      {{"prog"}, Mode::desktop},
      {{"prog", "--extract-text"}, Mode::extract_text},
      {{"prog", "--extract-text", "a", "b"}, Mode::extract_text},
      {{"prog", "--probe-auftrag"}, Mode::probe},
      {{"prog", "--EXTRACT-TEXT", "a", "b"}, Mode::desktop},
      {{"prog", "--extract-text=a"}, Mode::desktop},
      {{"prog", " --extract-text"}, Mode::desktop},
      {{"prog", "--autostart", "--extract-text"}, Mode::desktop},
      {{"prog", "brelvano-connect:trip/x"}, Mode::desktop},
      {{"prog", "/tmp/a.pdf"}, Mode::desktop},
  };
  for (const auto& [args, mode] : cases) EXPECT_EQ(select_mode(args), mode) << args.back();
}

}  // namespace
}  // namespace brelvano
