/*
 * Checks how the program registers with the desktop. register_link_scheme writes a hidden desktop
 * entry for the brelvano-connect: scheme and makes it the default in mimeapps.list.
 * register_open_with writes the application entry for PDFs together with its icon and updates
 * mimeinfo.cache, keeping whichever PDF handler is in use. Each test builds a Home, a temporary
 * folder that XDG_DATA_HOME and XDG_CONFIG_HOME point into, so every file read or written lies
 * inside it. The tests cover the written lines, repeated and moved starts, the user's own choices,
 * and failures.
 */
#include "app/open_with.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/desktop_entries.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// Members are set up in order: the folder first, then the two environment overrides that point
// into it. The program path has a space in a folder name, which the Exec checks below depend on.
struct Home {
  testing::TempDir dir;
  testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  fs::path program = dir / "Mein Programm" / "brelvano-connect";

  fs::path link_entry() const { return dir / "data" / "applications" / "live.brelvano.connect-link.desktop"; }
  fs::path app_entry() const { return dir / "data" / "applications" / "live.brelvano.connect.desktop"; }
  fs::path mimeapps() const { return dir / "config" / "mimeapps.list"; }
  fs::path cache() const { return dir / "data" / "applications" / "mimeinfo.cache"; }
  fs::path icon() const { return dir / "data" / "icons" / "hicolor" / "256x256" / "apps" / "live.brelvano.connect.png"; }
};

// Returns the whole "key=value" line, or an empty string if there is none. Searching for a newline
// before the key skips the first line and any key that only ends with the name: "\nExec=" does not
// match "TryExec=". On a last line with no newline, end is npos and substr takes the rest of the
// text.
std::string line_of(const std::string& text, std::string_view key) {
  auto at = text.find("\n" + std::string(key) + "=");
  if (at == std::string::npos) return {};
  auto end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

TEST(Registration, WritesQuotedEntriesAndTheSchemeDefault) {
  Home home;
  ASSERT_TRUE(register_link_scheme(home.program));
  ASSERT_TRUE(register_open_with(home.program, std::nullopt));

  std::string link = testing::read_file(home.link_entry());
  // The path is quoted because it contains a space; %u passes a single link, while the application
  // entry below uses %F for a list of files.
  EXPECT_EQ(line_of(link, "Exec"), "Exec=\"" + home.program.string() + "\" %u");
  EXPECT_EQ(line_of(link, "MimeType"), "MimeType=x-scheme-handler/brelvano-connect;");
  EXPECT_EQ(line_of(link, "NoDisplay"), "NoDisplay=true");

  std::string app = testing::read_file(home.app_entry());
  EXPECT_EQ(line_of(app, "Exec"), "Exec=\"" + home.program.string() + "\" %F");
  EXPECT_EQ(line_of(app, "MimeType"), "MimeType=application/pdf;");
  EXPECT_EQ(line_of(app, "Name"), "Name=Brelvano Voravez");
  EXPECT_EQ(line_of(app, "Icon"), "Icon=live.brelvano.connect");
  // More than 1000 bytes shows that a real image was written, not an empty file.
  EXPECT_TRUE(fs::file_size(home.icon()) > 1000);

  std::string mimeapps = testing::read_file(home.mimeapps());
  EXPECT_NE(mimeapps.find("[Default Applications]\nx-scheme-handler/brelvano-connect=live.brelvano.connect-link.desktop;"),
            std::string::npos);
  EXPECT_EQ(mimeapps.find("application/pdf"), std::string::npos) << "no other handler: nothing to keep";

  std::string cache = testing::read_file(home.cache());
  EXPECT_NE(cache.find("[MIME Cache]"), std::string::npos);
  EXPECT_NE(cache.find("x-scheme-handler/brelvano-connect=live.brelvano.connect-link.desktop;"), std::string::npos);
  EXPECT_NE(cache.find("application/pdf=live.brelvano.connect.desktop;"), std::string::npos);
}

TEST(Registration, ThePdfHandlerInUseStaysTheHandler) {
  {
    // The second argument names the PDF handler in use. It is written into the user's list, so
    // adding this program to the cache does not take PDFs from the viewer, and the cache lists the
    // viewer first.
    Home home;  // the desktop opens PDFs with a viewer, chosen nowhere in the user's list
    testing::write_file(home.cache(), "[MIME Cache]\napplication/pdf=viewer.desktop;\n");
    ASSERT_TRUE(register_open_with(home.program, "viewer.desktop"));
    EXPECT_NE(testing::read_file(home.mimeapps()).find("application/pdf=viewer.desktop;"), std::string::npos);
    EXPECT_NE(testing::read_file(home.cache()).find("application/pdf=viewer.desktop;live.brelvano.connect.desktop;"),
              std::string::npos);
  }
  {
    Home home;  // the user chose a handler already: the list stays as it is
    const std::string chosen = "[Default Applications]\napplication/pdf=other.desktop;\n";
    testing::write_file(home.mimeapps(), chosen);
    ASSERT_TRUE(register_open_with(home.program, "viewer.desktop"));
    EXPECT_EQ(testing::read_file(home.mimeapps()), chosen);
  }
  {
    Home home;  // this program opens them already (an earlier start listed it): nothing to keep
    // The handler in use is this program's own entry, so no mimeapps.list is created at all.
    ASSERT_TRUE(register_open_with(home.program, "live.brelvano.connect.desktop"));
    EXPECT_FALSE(fs::exists(home.mimeapps()));
  }
}

TEST(Registration, ASecondStartWritesNothingAndAMovedProgramIsWrittenAgain) {
  Home home;
  ASSERT_TRUE(register_link_scheme(home.program));
  ASSERT_TRUE(register_open_with(home.program, std::nullopt));
  std::vector<fs::path> files = {home.link_entry(), home.app_entry(), home.mimeapps(), home.cache(), home.icon()};
  // Files are compared by inode: a file written anew as a replacement gets a new one, so equal
  // inodes mean nothing was replaced.
  std::vector<ino_t> inodes;
  for (const auto& file : files) {
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    inodes.push_back(info.st_ino);
  }
  ASSERT_TRUE(register_link_scheme(home.program));
  ASSERT_TRUE(register_open_with(home.program, std::nullopt));
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat info{};
    ASSERT_EQ(::stat(files[i].c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inodes[i]) << files[i] << " was written again";
  }

  fs::path moved = home.dir / "elsewhere" / "brelvano-connect";
  // A new path changes the Exec lines, so both entries are written again.
  ASSERT_TRUE(register_link_scheme(moved));
  ASSERT_TRUE(register_open_with(moved, std::nullopt));
  EXPECT_EQ(line_of(testing::read_file(home.link_entry()), "Exec"), "Exec=\"" + moved.string() + "\" %u");
  EXPECT_EQ(line_of(testing::read_file(home.app_entry()), "Exec"), "Exec=\"" + moved.string() + "\" %F");
}

TEST(Registration, KeepsTheUsersOtherChoices) {
  Home home;
  // The PDF choice is the user's and stays; the scheme line is taken over by this program's link
  // entry.
  testing::write_file(home.mimeapps(),
                      "[Default Applications]\napplication/pdf=org.gnome.Evince.desktop;\n"
                      "x-scheme-handler/brelvano-connect=someone-else.desktop;\n");
  ASSERT_TRUE(register_link_scheme(home.program));
  std::string mimeapps = testing::read_file(home.mimeapps());
  EXPECT_NE(mimeapps.find("application/pdf=org.gnome.Evince.desktop;"), std::string::npos);
  EXPECT_NE(mimeapps.find("x-scheme-handler/brelvano-connect=live.brelvano.connect-link.desktop;"), std::string::npos);
  EXPECT_EQ(mimeapps.find("someone-else"), std::string::npos);
}

TEST(Registration, FailuresAreReportedAndLeaveTheUsersFileAlone) {
  Home home;
  // The group header is unclosed. The error names the file and the file keeps its bytes.
  const std::string broken = "[Default Applications\nnot a key file\n";
  testing::write_file(home.mimeapps(), broken);
  auto link = register_link_scheme(home.program);
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().starts_with("mimeapps.list: ")) << link.error();
  EXPECT_EQ(testing::read_file(home.mimeapps()), broken);

  Home blocked;
  // A plain file where the applications folder belongs makes both registrations fail.
  testing::write_file(blocked.dir / "data" / "applications", "a file where the folder belongs");
  EXPECT_FALSE(register_open_with(blocked.program, std::nullopt));
  EXPECT_FALSE(register_link_scheme(blocked.program));

  // A lone 0xE9 byte is not valid UTF-8, and the path is refused with this message.
  auto not_utf8 = register_open_with(home.dir / std::string("caf\xe9"), std::nullopt);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "the program's path is not UTF-8 text");
}

}  // namespace
}  // namespace brelvano
