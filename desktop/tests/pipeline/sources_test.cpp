/*
 * Checks how path templates are expanded against the environment, how the temporary folder is
 * chosen, which folders MyJackSource watches, and how it detects an installed or running program.
 * Each test sets the variables it needs through ScopedEnv objects. Environment points HOME, TMPDIR
 * and APPDATA at folders under a temporary root and unsets the program-files variables, so only
 * templates built on the first three can expand.
 */
#include "pipeline/sources.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The variables a template may name, set to temporary folders (or unset).
struct Environment {
  // With appdata false, APPDATA is left unset so that templates needing it drop out.
  explicit Environment(const fs::path& root, bool appdata = true)
      : home("HOME", (root / "home").string()),
        tmp("TMPDIR", (root / "tmp").string()),
        appdata_("APPDATA", appdata ? std::optional<std::string>((root / "roaming").string()) : std::nullopt),
        programs("PROGRAMFILES", std::nullopt),
        programs86("PROGRAMFILES(X86)", std::nullopt),
        local("LOCALAPPDATA", std::nullopt) {}
  ScopedEnv home, tmp, appdata_, programs, programs86, local;
};

// ~ is HOME, and $TMPDIR and %NAME% are variables. Both separators are accepted and empty pieces
// are folded away. An unset or empty variable, or a % without its partner, fails the whole
// template instead of giving a relative path. Text naming no variable stays as written, even a
// Windows drive path.
TEST(Sources, TemplatesExpandedForThisSystem) {
  testing::TempDir dir;
  Environment env(dir.path());
  ScopedEnv unset("BRELVANO_UNSET_VARIABLE", std::nullopt);
  ScopedEnv empty("BRELVANO_EMPTY_VARIABLE", "");
  struct Case {
    std::string_view text;
    std::optional<fs::path> expanded;
  };
  const Case cases[] = {
      {"~\\.jackplus\\tmp", dir / "home" / ".jackplus" / "tmp"},
      {"~", dir / "home"},
      {"$TMPDIR", dir / "tmp"},
      {"$TMPDIR\\Bewotec\\myjack", dir / "tmp" / "Bewotec" / "myjack"},
      {"%APPDATA%\\Bewotec\\tmp", dir / "roaming" / "Bewotec" / "tmp"},
      {"%APPDATA%/Bewotec//tmp\\", dir / "roaming" / "Bewotec" / "tmp"},  // both separators, empty pieces skipped
      {"%BRELVANO_UNSET_VARIABLE%\\x", std::nullopt},
      {"%BRELVANO_EMPTY_VARIABLE%\\x", std::nullopt},  // not "x" in the working folder
      {"%APPDATA\\x", std::nullopt},  // no closing %
      {"$tmpdir\\x", fs::path("$tmpdir\\x")},  // only the exact name is the temp folder
      {"C:\\Programme\\myJACK", fs::path("C:\\Programme\\myJACK")},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_path_template(c.text), c.expanded) << c.text;

  // With HOME unset, the tilde cannot be expanded either.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(expand_path_template("~\\.jackplus\\tmp"), std::nullopt);
}

// The order of choice is TMPDIR, then XDG_RUNTIME_DIR, then /tmp. Each later ScopedEnv overrides
// the earlier one of the same name.
TEST(Sources, TheTempFolderIsTheUsersOwnFirst) {
  ScopedEnv tmp("TMPDIR", "/run/user/1000/tmp");
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(temp_folder(), fs::path("/run/user/1000/tmp"));
  ScopedEnv no_tmp("TMPDIR", std::nullopt);
  EXPECT_EQ(temp_folder(), fs::path("/run/user/1000"));
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(temp_folder(), fs::path("/tmp"));
}

// With APPDATA set, all four templates expand, the APPDATA one first and the temp folder last,
// marked is_temp. Without it one template drops out and the TMPDIR-based folder comes first.
TEST(Sources, MyJackFoldersSkipWhatCannotBeExpanded) {
  testing::TempDir dir;
  {
    Environment env(dir.path());
    auto folders = MyJackSource().folders();
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0].path, dir / "roaming" / "Bewotec" / "tmp");
    EXPECT_EQ(folders[0].label, "myJACK-Zwischenablage");
    EXPECT_FALSE(folders[0].is_temp);
    EXPECT_EQ(folders[3].path, dir / "tmp");
    EXPECT_EQ(folders[3].label, "Temporäre Dateien");
    EXPECT_TRUE(folders[3].is_temp);
  }
  Environment env(dir.path(), false);
  // A trailing slash must not stop the last folder being recognised as the temp folder.
  ScopedEnv slash("TMPDIR", (dir / "tmp").string() + "/");  // still the temp folder itself
  auto folders = MyJackSource().folders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].path, dir / "tmp" / "Bewotec" / "myjack");
  EXPECT_TRUE(folders[2].is_temp);
}

// detect takes the running processes, none here. The install path is the first template result
// that exists, whether a folder or an executable, and an executable found this way sets installed.
TEST(Sources, AnInstalledMyJackIsFoundThroughItsTemplates) {
  testing::TempDir dir;
  Environment env(dir.path());
  MyJackSource source;
  SourceStatus none = source.detect({});
  EXPECT_FALSE(none.install_path);
  EXPECT_FALSE(none.installed);

  // Only the roaming folder exists (a folder, not an executable): it is the install path.
  fs::create_directories(dir / "roaming" / "Bewotec" / "myjack");
  EXPECT_EQ(source.detect({}).install_path, (dir / "roaming" / "Bewotec" / "myjack").string());

  // PROGRAMFILES unset: the next template is tried, and it comes first in the table.
  ScopedEnv programs86("PROGRAMFILES(X86)", (dir / "x86").string());
  testing::write_file(dir / "x86" / "myJACK" / "myJACK.exe", "");
  SourceStatus found = source.detect({});
  EXPECT_EQ(found.install_path, (dir / "x86" / "myJACK" / "myJACK.exe").string());
  EXPECT_TRUE(found.installed);
  EXPECT_FALSE(found.running);
}

// Process entries are name, path and start time. The program is matched by name, or by path as for
// javaw.exe, while bash is ignored. The earliest start is reported, and a start of 0 leaves
// started empty.
TEST(Sources, RunningMyJackSinceItsEarliestStart) {
  testing::TempDir dir;
  Environment env(dir.path());
  MyJackSource source;
  SourceStatus two = source.detect({{"myjack.exe", "", 1'700'000'000},
                                     {"bash", "", 5},
                                     {"javaw.exe", "c:\\ulc\\jackplus\\lib", 1'600'000'000}});
  EXPECT_EQ(two.started, 1'600'000'000u);
  EXPECT_TRUE(two.running);
  SourceStatus unknown_start = source.detect({{"myjack", "", 0}});
  EXPECT_FALSE(unknown_start.started);
  EXPECT_TRUE(unknown_start.running);
  EXPECT_TRUE(unknown_start.installed);  // running counts as installed
}

}  // namespace
}  // namespace brelvano
