#include "window_auftrag/bridge_library.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// A runtime folder with the library in <runtime>/<below>/bin.
fs::path put_library(const fs::path& runtime, const fs::path& below = {}) {
  fs::path library = runtime / below / "bin" / std::string(BRIDGE_LIBRARY_NAME);
  testing::write_file(library, "ELF");
  return library;
}

struct Fixture {
  testing::TempDir dir;
  testing::ScopedEnv appdata{"APPDATA", std::nullopt};
};

TEST(BridgeLibrary, NewestRuntimeFirst) {
  struct Case {
    std::vector<std::string> runtimes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The text before the first number decides before any number is compared.
      {{"jre1.8.0_202", "jdk-17.0.2"}, "jre1.8.0_202"},
      {{"jdk-17.0.9", "jdk-17.0.10"}, "jdk-17.0.10"},
      {{"jdk-17", "jdk-17.0.1"}, "jdk-17.0.1"},
      {{"JDK-17", "openjdk-21"}, "JDK-17"},  // any case of "j" counts; "openjdk" does not
  };
  for (const auto& c : cases) {
    Fixture f;
    fs::path candidate = f.dir / "install" / "myJACK";
    for (const auto& name : c.runtimes) put_library(candidate / name);
    fs::create_directories(candidate / "jar-file.jar");  // a folder with a "j" name and no library
    EXPECT_EQ(find_bridge_library(candidate), candidate / c.expected / "bin" / std::string(BRIDGE_LIBRARY_NAME));
  }
}

TEST(BridgeLibrary, CandidateFoldersInOrder) {
  Fixture f;
  fs::path appdata = f.dir / "roaming";
  testing::ScopedEnv set("APPDATA", appdata.string());
  fs::path install = f.dir / "programs" / "myJACK";
  testing::write_file(install / "myJACK.exe", "");
  put_library(install / "jre-99");
  put_library(f.dir / "programs" / "distributions" / "jdk-50");
  fs::path first = put_library(appdata / "Bewotec" / "distributions" / "jdk-1");

  // Every runtime of the first candidate before any of the next.
  EXPECT_EQ(find_bridge_library(install / "myJACK.exe"), first);
  fs::remove_all(appdata);
  // A file names its folder; the folder's parent holds "distributions".
  EXPECT_EQ(find_bridge_library(install / "myJACK.exe"),
            f.dir / "programs" / "distributions" / "jdk-50" / "bin" / std::string(BRIDGE_LIBRARY_NAME));
  fs::remove_all(f.dir / "programs" / "distributions");
  EXPECT_EQ(find_bridge_library(install / ""), install / "jre-99" / "bin" / std::string(BRIDGE_LIBRARY_NAME));
}

TEST(BridgeLibrary, WhereTheLibraryCountsInARuntime) {
  Fixture f;
  fs::path candidate = f.dir / "myJACK";
  // Four levels below the runtime folder are searched, five are not.
  fs::path deep = put_library(candidate / "jdk-2", "a/b/c/d");
  put_library(candidate / "jdk-3", "a/b/c/d/e");
  EXPECT_EQ(find_bridge_library(candidate), deep);

  // Subfolders are searched in path order.
  Fixture g;
  fs::path second = g.dir / "myJACK" / "jdk-1";
  put_library(second, "b");
  fs::path a = put_library(second, "a");
  EXPECT_EQ(find_bridge_library(g.dir / "myJACK"), a);
}

TEST(BridgeLibrary, NotFound) {
  Fixture f;
  EXPECT_EQ(find_bridge_library(std::nullopt), std::nullopt);
  // A library in the candidate's own bin is no runtime's.
  put_library(f.dir / "myJACK");
  EXPECT_EQ(find_bridge_library(f.dir / "myJACK"), std::nullopt);
  // A folder in place of the library does not count.
  fs::create_directories(f.dir / "myJACK" / "jdk-1" / "bin" / std::string(BRIDGE_LIBRARY_NAME));
  EXPECT_EQ(find_bridge_library(f.dir / "myJACK"), std::nullopt);
  EXPECT_EQ(find_bridge_library(f.dir / "missing"), std::nullopt);
}

TEST(BridgeLibrary, VersionParts) {
  EXPECT_EQ(version_parts("jdk-17.0.10"),
            (std::vector<VersionPart>{{0, "jdk-"}, {17, ""}, {0, "."}, {0, ""}, {0, "."}, {10, ""}}));
  EXPECT_EQ(version_parts("99999999999999999999x"),
            (std::vector<VersionPart>{{18446744073709551615u, ""}, {0, "x"}}));
  EXPECT_TRUE(version_parts("").empty());
  EXPECT_TRUE(compare_distribution_versions("/d/jdk-17", "/d/jdk-17.0.1"));
  EXPECT_FALSE(compare_distribution_versions("/d/jdk-17.0.1", "/d/jdk-17"));
  EXPECT_FALSE(compare_distribution_versions("/d/jdk-17", "/d/jdk-17"));
}

}  // namespace
}  // namespace brelvano
