#include "window_auftrag/bridge_properties.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

const std::string BRIDGE(BRIDGE_ENTRY);
const std::string LINE = "assistive_technologies=" + BRIDGE;

// A system with the Java accessibility wrapper installed, in a folder of its own.
const WrapperPlaces& installed_wrapper() {
  struct Installed {
    testing::TempDir dir;
    WrapperPlaces places{dir / "java-atk-wrapper.jar", dir / "jvm"};
    Installed() { write_file(places.shared_jar, "PK"); }
  };
  static const Installed installed;
  return installed.places;
}

Change make_change(bool created, bool line, bool appended, bool magnifier) {
  return Change{created, line, appended, magnifier};
}

struct SwitchOnCase {
  std::string name;
  std::optional<std::string> before;  // none: no file
  std::string after;
  Change change;
};

TEST(BridgeProperties, SwitchOnEdits) {
  const std::vector<SwitchOnCase> cases = {
      {"no file", std::nullopt, LINE + "\r\nscreen_magnifier_present=true\r\n", make_change(true, true, false, true)},
      {"empty file", "", LINE + "\r\nscreen_magnifier_present=true\r\n", make_change(false, true, false, true)},
      {"other class, LF", "assistive_technologies=org.example.Tool\n",
       "assistive_technologies=org.example.Tool," + BRIDGE + "\n", make_change(false, false, true, false)},
      {"colon and blanks, inner blanks kept", "assistive_technologies : a.B , c\n",
       "assistive_technologies=a.B , c," + BRIDGE + "\n", make_change(false, false, true, false)},
      {"empty value", "x=1\nassistive_technologies=\n", "x=1\n" + LINE + "\n", make_change(false, true, false, false)},
      {"only the first line changes", "assistive_technologies=a\nassistive_technologies=b\n",
       "assistive_technologies=a," + BRIDGE + "\nassistive_technologies=b\n", make_change(false, false, true, false)},
      {"magnifier false kept, not added", "screen_magnifier_present=false\n",
       "screen_magnifier_present=false\n" + LINE + "\n", make_change(false, true, false, false)},
      {"other case and comments do not count",
       "Assistive_Technologies=a\n#assistive_technologies=b\n! assistive_technologies=c\n",
       "Assistive_Technologies=a\n#assistive_technologies=b\n! assistive_technologies=c\n" + LINE +
           "\nscreen_magnifier_present=true\n",
       make_change(false, true, false, true)},
      {"one CR LF makes every line CR LF, last line ended", "a=1\nb=2\r\nc=3",
       "a=1\r\nb=2\r\nc=3\r\n" + LINE + "\r\nscreen_magnifier_present=true\r\n", make_change(false, true, false, true)},
      {"a lone CR stays inside its line", "a=1\rb\n", "a=1\rb\n" + LINE + "\nscreen_magnifier_present=true\n",
       make_change(false, true, false, true)},
      {"blank and comment lines kept", "# mine\n\n  \nk:v\n",
       "# mine\n\n  \nk:v\n" + LINE + "\nscreen_magnifier_present=true\n", make_change(false, true, false, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    fs::path file = dir / ".accessibility.properties";
    if (c.before) write_file(file, *c.before);
    auto result = switch_bridge_on(file, installed_wrapper());
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, c.change);
    EXPECT_EQ(read_file(file), c.after);
    EXPECT_FALSE(fs::exists(dir / ".accessibility.properties.tmp"));
  }
}

TEST(BridgeProperties, BridgeAlreadyNamedChangesNothing) {
  testing::TempDir nowhere;
  const WrapperPlaces no_wrapper{nowhere / "none.jar", nowhere / "jvm"};
  for (std::string text : {LINE + "\n", "assistive_technologies=a\nassistive_technologies= x ,  " + BRIDGE + " \n",
                           "assistive_technologies:" + BRIDGE}) {
    for (const WrapperPlaces* places : {&installed_wrapper(), &no_wrapper}) {
    testing::TempDir dir;
    fs::path file = dir / "p";
    write_file(file, text);
    struct stat before {};
    ::stat(file.c_str(), &before);
    auto result = switch_bridge_on(file, *places);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
    EXPECT_EQ(read_file(file), text);
    }
  }
}

TEST(BridgeProperties, WithoutTheWrapperTheFileIsLeftAlone) {
  testing::TempDir dir;
  const WrapperPlaces places{dir / "share/java-atk-wrapper.jar", dir / "jvm"};
  fs::create_directories(dir / "jvm/java-17-openjdk-amd64/lib");
  fs::create_directories(dir / "share/java-atk-wrapper.jar");  // a folder is no jar
  fs::create_symlink(dir / "gone.jar", dir / "jvm/java-17-openjdk-amd64/lib/java-atk-wrapper.jar");

  fs::path file = dir / ".accessibility.properties";
  auto missing = switch_bridge_on(file, places);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().no_wrapper);
  EXPECT_EQ(missing.error().text, NO_WRAPPER);
  EXPECT_FALSE(fs::exists(file)) << "no file is created";

  const std::string mine = "assistive_technologies=org.example.Tool\n";
  write_file(file, mine);
  auto kept = switch_bridge_on(file, places);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().no_wrapper);
  EXPECT_EQ(read_file(file), mine);

  // Taking back needs no wrapper: it only removes what was added.
  write_file(file, "assistive_technologies=org.example.Tool," + BRIDGE + "\n");
  ASSERT_TRUE(take_back_bridge_lines(file, make_change(false, false, true, false)));
  EXPECT_EQ(read_file(file), mine);
}

TEST(BridgeProperties, TheWrapperIsFoundWhereDebianPutsIt) {
  struct Case {
    std::string name;
    std::vector<std::string> jars;  // relative to the test's root
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"nowhere", {}, std::nullopt},
      {"the shared jar", {"share/java-atk-wrapper.jar"}, "share/java-atk-wrapper.jar"},
      {"a Java 8 extension folder", {"jvm/java-8-openjdk-amd64/jre/lib/ext/java-atk-wrapper.jar"},
       "jvm/java-8-openjdk-amd64/jre/lib/ext/java-atk-wrapper.jar"},
      {"a runtime's extension folder", {"jvm/jdk-11/lib/ext/java-atk-wrapper.jar"},
       "jvm/jdk-11/lib/ext/java-atk-wrapper.jar"},
      {"a runtime's library folder", {"jvm/java-17-openjdk-amd64/lib/java-atk-wrapper.jar"},
       "jvm/java-17-openjdk-amd64/lib/java-atk-wrapper.jar"},
      {"the shared jar first", {"jvm/jdk-11/lib/java-atk-wrapper.jar", "share/java-atk-wrapper.jar"},
       "share/java-atk-wrapper.jar"},
      {"runtimes in name order", {"jvm/b/lib/java-atk-wrapper.jar", "jvm/a/lib/ext/java-atk-wrapper.jar"},
       "jvm/a/lib/ext/java-atk-wrapper.jar"},
      {"not deeper in a runtime", {"jvm/jdk-11/lib/misc/java-atk-wrapper.jar", "jvm/java-atk-wrapper.jar"},
       std::nullopt},
      {"only its own name", {"share/java-atk-wrapper-0.40.jar", "jvm/jdk-11/lib/atk-wrapper.jar"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const auto& jar : c.jars) write_file(dir / jar, "PK");
    std::optional<fs::path> expected;
    if (c.found) expected = dir / *c.found;
    EXPECT_EQ(find_atk_wrapper({dir / "share/java-atk-wrapper.jar", dir / "jvm"}), expected);
  }

  testing::TempDir dir;
  write_file(dir / "real/lib/java-atk-wrapper.jar", "PK");
  fs::create_directories(dir / "jvm");
  fs::create_directory_symlink(dir / "real", dir / "jvm/default-java");  // runtimes are often links
  EXPECT_EQ(find_atk_wrapper({dir / "none.jar", dir / "jvm"}), dir / "jvm/default-java/lib/java-atk-wrapper.jar");
}

struct TakeBackCase {
  std::string name;
  std::string before;
  Change change;
  std::optional<std::string> after;  // none: the file is deleted
};

TEST(BridgeProperties, TakeBack) {
  const std::vector<TakeBackCase> cases = {
      {"created file", LINE + "\r\nscreen_magnifier_present=true\r\n", make_change(true, true, false, true),
       std::nullopt},
      {"created file with only blank lines left", LINE + "\r\n \r\n\r\nscreen_magnifier_present=true\r\n",
       make_change(true, true, false, true), std::nullopt},
      {"created file with the user's comment", "# mine\r\n" + LINE + "\r\nscreen_magnifier_present=true\r\n",
       make_change(true, true, false, true), "# mine\r\n"},
      {"existing empty file", LINE + "\r\nscreen_magnifier_present=true\r\n", make_change(false, true, false, true),
       ""},
      {"appended", "assistive_technologies=org.example.Tool," + BRIDGE + "\n", make_change(false, false, true, false),
       "assistive_technologies=org.example.Tool\n"},
      {"every line, entries cleaned", "assistive_technologies= " + BRIDGE + " , a ,, b\nassistive_technologies=" +
                                          BRIDGE + "\nassistive_technologies=c\n",
       make_change(false, false, true, false), "assistive_technologies=a,b\nassistive_technologies=c\n"},
      {"user lines stay", "k=v\n" + LINE + "\nmore=1\nscreen_magnifier_present=true\n",
       make_change(false, true, false, true), "k=v\nmore=1\n"},
      {"magnifier of the user stays", "screen_magnifier_present=false\n" + LINE + "\n",
       make_change(false, true, false, false), "screen_magnifier_present=false\n"},
      {"magnifier only with its flag", LINE + "\nscreen_magnifier_present=true\n",
       make_change(false, true, false, false), "screen_magnifier_present=true\n"},
      {"technologies only with their flags", LINE + "\nscreen_magnifier_present=true\n",
       make_change(false, false, false, true), LINE + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    fs::path file = dir / "p";
    write_file(file, c.before);
    auto result = take_back_bridge_lines(file, c.change);
    ASSERT_TRUE(result) << result.error();
    if (c.after)
      EXPECT_EQ(read_file(file), *c.after);
    else
      EXPECT_FALSE(fs::exists(file));
  }
}

TEST(BridgeProperties, TakeBackWithNothingToDoWritesNothing) {
  testing::TempDir dir;
  fs::path file = dir / "p";
  write_file(file, "k=v\n");
  struct stat before {};
  ::stat(file.c_str(), &before);
  EXPECT_TRUE(take_back_bridge_lines(file, make_change(false, true, false, true)));
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(take_back_bridge_lines(dir / "missing", make_change(true, true, false, true)));  // nothing to take back
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(BridgeProperties, SwitchingOnAndOffGivesBackTheOriginalBytes) {
  const std::vector<std::optional<std::string>> originals = {
      std::nullopt,
      "",
      "x=1\n",
      "assistive_technologies=org.example.Tool\n",
      "# comment\r\nscreen_magnifier_present=false\r\n",
      "assistive_technologies=a,b\r\nassistive_technologies=c\r\n",
      "k=Grüße\n",
  };
  for (const auto& original : originals) {
    SCOPED_TRACE(original.value_or("(no file)"));
    testing::TempDir dir;
    fs::path file = dir / "p";
    if (original) write_file(file, *original);
    auto change = switch_bridge_on(file, installed_wrapper());
    ASSERT_TRUE(change && *change);
    EXPECT_NE(read_file(file), original.value_or(""));
    ASSERT_TRUE(take_back_bridge_lines(file, **change));
    if (original)
      EXPECT_EQ(read_file(file), *original);
    else
      EXPECT_FALSE(fs::exists(file));
  }
}

TEST(BridgeProperties, UnreadableFilesAreFailuresAndStayUntouched) {
  testing::TempDir dir;
  fs::path file = dir / "p";
  std::string invalid = "assistive_technologies=a\xff\n";
  write_file(file, invalid);
  auto on = switch_bridge_on(file, installed_wrapper());
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().text, "the file is not valid UTF-8");
  EXPECT_FALSE(on.error().no_wrapper);
  auto back = take_back_bridge_lines(file, make_change(true, true, true, true));
  EXPECT_FALSE(back);
  EXPECT_EQ(read_file(file), invalid);

  fs::create_directories(dir / "folder");
  EXPECT_FALSE(switch_bridge_on(dir / "folder", installed_wrapper()));
  EXPECT_FALSE(take_back_bridge_lines(dir / "folder", make_change(true, true, true, true)));

  write_file(dir / "not-a-folder", "");
  EXPECT_FALSE(switch_bridge_on(dir / "not-a-folder" / "p", installed_wrapper()));  // cannot be read
  EXPECT_FALSE(switch_bridge_on(dir / "no-folder" / "p", installed_wrapper()));     // missing, and cannot be written
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
}

TEST(BridgeProperties, WritesThroughALinkAndKeepsTheMode) {
  testing::TempDir dir;
  fs::path target = dir / "dotfiles" / "accessibility";
  write_file(target, "k=v\n");
  ::chmod(target.c_str(), 0640);
  fs::create_symlink("dotfiles/accessibility", dir / ".accessibility.properties");

  auto change = switch_bridge_on(dir / ".accessibility.properties", installed_wrapper());
  ASSERT_TRUE(change && *change);
  EXPECT_TRUE(fs::is_symlink(dir / ".accessibility.properties"));
  EXPECT_EQ(read_file(target), "k=v\n" + LINE + "\nscreen_magnifier_present=true\n");
  struct stat info {};
  ::stat(target.c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(dir / "dotfiles" / "accessibility.tmp"));

  ASSERT_TRUE(take_back_bridge_lines(dir / ".accessibility.properties", **change));
  EXPECT_TRUE(fs::is_symlink(dir / ".accessibility.properties"));
  EXPECT_EQ(read_file(target), "k=v\n");
}

TEST(BridgeProperties, ANewFileGetsTheUsualMode) {
  testing::TempDir dir;
  ASSERT_TRUE(switch_bridge_on(dir / "p", installed_wrapper()));
  struct stat info {};
  ::stat((dir / "p").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(BridgeProperties, LineRules) {
  EXPECT_EQ(property_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(property_lines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(property_lines("").empty());
  EXPECT_EQ(property_key("  key = v"), "key");
  EXPECT_EQ(property_key("key"), "key");
  EXPECT_EQ(property_key("k:v=w"), "k");
  EXPECT_EQ(property_key("\u00a0 #x"), std::nullopt);
  EXPECT_EQ(property_key("   "), std::nullopt);
  EXPECT_EQ(property_key("!x=y"), std::nullopt);
  EXPECT_EQ(property_value("k = a : b "), "a : b");
  EXPECT_EQ(property_value("k"), "");
  EXPECT_EQ(other_technologies(" a ,," + BRIDGE + ", b"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(BridgeProperties, PathIsInTheHomeFolder) {
  testing::ScopedEnv home("HOME", "/home/agent");
  EXPECT_EQ(accessibility_properties_path(), fs::path("/home/agent/.accessibility.properties"));
  testing::ScopedEnv none("HOME", std::nullopt);
  EXPECT_EQ(accessibility_properties_path(), std::nullopt);
}

}  // namespace
}  // namespace brelvano
