/*
 * Tests the helpers that write desktop-entry and MIME association files: quoting a program path
 * for an Exec line, reading whether an autostart entry is on, setting a default application or a
 * cached type while keeping the rest of the text, and writing or reading entry files on disk. The
 * Exec test checks quoting by a round trip through launched_arguments, which parses the way a
 * launcher does. Key-file edits return a nested result: the outer one fails on text that is not a
 * key file, and the inner one is empty when the file would not change.
 */
#include "platform/desktop_entries.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <glib.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// Reads an Exec line the way a desktop reads it: the key file's string escapes, then
// the field codes ("%%" is a percent sign, other codes are left out), then the
// shell-like quoting.
std::vector<std::string> launched_arguments(const std::string& exec_value) {
  // Wrapping the value in a minimal group makes GLib apply the key file's own unescaping before
  // the field codes are looked at.
  std::string file = "[Desktop Entry]\nExec=" + exec_value + "\n";
  GKeyFile* keys = g_key_file_new();
  // A failed load only fails the expectation; the lookup then returns null and the loop below
  // yields an empty string.
  EXPECT_TRUE(g_key_file_load_from_data(keys, file.data(), file.size(), G_KEY_FILE_NONE, nullptr));
  gchar* value = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(keys);
  std::string expanded;
  for (const char* c = value; c && *c; ++c) {
    // A '%' with any following character drops both, except "%%", which keeps one percent sign; a
    // trailing lone '%' is kept because c[1] is the terminator. For example "100%%/app %%f"
    // becomes "100%/app %f", while "%f" vanishes.
    if (*c == '%' && c[1]) {
      if (c[1] == '%') expanded += '%';
      ++c;
      continue;
    }
    expanded += *c;
  }
  g_free(value);
  gint argc = 0;
  gchar** argv = nullptr;
  // On a parse failure argv stays null and argc zero, so the result is an empty list and the size
  // checks fail.
  EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << expanded;
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// Each path carries something an Exec line must escape: spaces, double and single quotes, '$' and
// backticks, a backslash, a percent sign and a fake field code, shell separators, a newline and
// tab, and non-ASCII letters. Appending " --autostart" checks that the quoted path ends exactly
// where its argument does.
TEST(ExecArgument, EveryPathComesBackAsOneArgument) {
  const std::vector<std::string> paths = {
      "/opt/brelvano/brelvano-connect",
      "/home/anna/Mein Programm/brelvano-connect",
      "/home/anna/\"quoted\"/app",
      "/home/anna/$HOME/`id`/app",
      "/home/anna/back\\slash/app",
      "/home/anna/100%/app %f",
      "/home/anna/semi;colon & pipe|/app",
      "/home/anna/line\nbreak\ttab/app",
      "/home/jürgen/Büro/app",
      "/home/anna/'single'/app",
  };
  for (const auto& path : paths) {
    auto argument = exec_argument(path);
    ASSERT_TRUE(argument) << path;
    EXPECT_EQ(argument->front(), '"') << "always quoted: " << *argument;
    auto args = launched_arguments(*argument + " --autostart");
    // Exactly two arguments means the path was neither split nor allowed to swallow the flag.
    ASSERT_EQ(args.size(), 2u) << *argument;
    EXPECT_EQ(args[0], path);
    EXPECT_EQ(args[1], "--autostart");
  }
}

// A byte that is not valid UTF-8 makes exec_argument fail with this exact message instead of
// returning a quoted string.
TEST(ExecArgument, RefusesAPathThatIsNotUtf8) {
  auto argument = exec_argument(std::string("/home/anna/caf\xe9/app"));
  ASSERT_FALSE(argument);
  EXPECT_EQ(argument.error(), "the program's path is not UTF-8 text");
}

// Hidden=true or X-GNOME-Autostart-enabled=false turn an entry off; an unreadable boolean falls
// back to on. Text without a [Desktop Entry] group, the empty text included, reads as off rather
// than as a failure.
TEST(AutostartEntryEnabled, FollowsHiddenAndTheGnomeSwitch) {
  const std::string head = "[Desktop Entry]\nType=Application\nExec=\"/app\" --autostart\n";
  struct Case {
    std::string text;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {head, true},
      {head + "Hidden=true\n", false},
      {head + "Hidden=false\n", true},
      {head + "X-GNOME-Autostart-enabled=false\n", false},
      {head + "X-GNOME-Autostart-enabled=true\n", true},
      {head + "X-GNOME-Autostart-enabled=maybe\n", true},  // unreadable: the default
      {"[Other Group]\nHidden=false\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto enabled = autostart_entry_enabled(c.text);
    ASSERT_TRUE(enabled) << c.text;
    EXPECT_EQ(*enabled, c.enabled) << c.text;
  }
  // Only text that is not a key file fails, unlike the empty string above, which parses as an
  // empty key file.
  EXPECT_FALSE(autostart_entry_enabled("this is not a key file"));
}

// A missing group is created, and the value is written as a list ending in ';'. Feeding the output
// back in yields nothing to write.
TEST(WithDefaultApplication, SetsOneDefaultAndKeepsTheRest) {
  const std::string type = "x-scheme-handler/brelvano-connect";
  const std::string id = "live.brelvano.connect-link.desktop";

  auto fresh = with_default_application("", type, id);
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ(**fresh, "[Default Applications]\nx-scheme-handler/brelvano-connect=live.brelvano.connect-link.desktop;\n");
  auto again = with_default_application(**fresh, type, id);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "already the default: nothing to write";

  const std::string user =
      "# my choices\n[Default Applications]\napplication/pdf=org.gnome.Evince.desktop;\n"
      "x-scheme-handler/brelvano-connect=other.desktop;\n\n[Added Associations]\ntext/plain=gedit.desktop;\n";
  auto replaced = with_default_application(user, type, id);
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_NE((*replaced)->find("# my choices"), std::string::npos);
  EXPECT_NE((*replaced)->find("application/pdf=org.gnome.Evince.desktop;"), std::string::npos);
  EXPECT_NE((*replaced)->find("text/plain=gedit.desktop;"), std::string::npos);
  EXPECT_NE((*replaced)->find("x-scheme-handler/brelvano-connect=live.brelvano.connect-link.desktop;"),
            std::string::npos);
  // The old handler is dropped entirely, not kept behind the new one.
  EXPECT_EQ((*replaced)->find("other.desktop"), std::string::npos);

  auto first_of_several = with_default_application(
      "[Default Applications]\nx-scheme-handler/brelvano-connect=live.brelvano.connect-link.desktop;other.desktop;\n",
      type, id);
  ASSERT_TRUE(first_of_several);
  // Being first in a longer list already counts as the default, so nothing is written.
  EXPECT_FALSE(*first_of_several);

  // An unterminated group header makes the text unreadable, which is the outer failure.
  EXPECT_FALSE(with_default_application("[Default Applications\nbroken", type, id));
}

// Only [Default Applications] is consulted, and only the first id of the type's list is returned;
// empty text gives no value, and text that is not a key file fails.
TEST(ListedDefault, TheFirstNamedApplication) {
  const std::string list = "[Default Applications]\napplication/pdf=a.desktop;b.desktop;\n[Added Associations]\ntext/plain=c.desktop;\n";
  EXPECT_EQ(listed_default(list, "application/pdf").value(), std::optional<std::string>("a.desktop"));
  EXPECT_EQ(listed_default(list, "text/plain").value(), std::nullopt) << "an association is no default";
  EXPECT_EQ(listed_default("", "application/pdf").value(), std::nullopt);
  EXPECT_FALSE(listed_default("no key file", "application/pdf"));
}

// Unlike with_default_application, our id is appended after the ids already cached for the type
// ("viewer.desktop;ours.desktop;") rather than replacing them.
TEST(WithCachedType, AddsTheEntryAndKeepsTheOthers) {
  auto fresh = with_cached_type("", "application/pdf", "ours.desktop");
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ(**fresh, "[MIME Cache]\napplication/pdf=ours.desktop;\n");
  auto again = with_cached_type(**fresh, "application/pdf", "ours.desktop");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto beside = with_cached_type("[MIME Cache]\napplication/pdf=viewer.desktop;\ntext/plain=editor.desktop;\n",
                                 "application/pdf", "ours.desktop");
  ASSERT_TRUE(beside && *beside);
  EXPECT_NE((*beside)->find("application/pdf=viewer.desktop;ours.desktop;"), std::string::npos);
  EXPECT_NE((*beside)->find("text/plain=editor.desktop;"), std::string::npos);
  EXPECT_FALSE(with_cached_type("[MIME Cache\n", "application/pdf", "ours.desktop"));
}

// update_file creates the missing parent folders and writes the file with mode 0644. It returns
// true only when it actually wrote.
TEST(UpdateFile, WritesOnlyWhatDiffers) {
  testing::TempDir dir;
  fs::path file = dir / "a" / "b" / "entry.desktop";
  auto first = update_file(file, "one\n");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(testing::read_file(file), "one\n");
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  auto before = fs::last_write_time(file);
  // Recording the inode lets the next step detect a replaced file, not only a changed content.
  auto inode = info.st_ino;

  auto same = update_file(file, "one\n");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, inode) << "an unchanged file is not replaced";
  EXPECT_EQ(fs::last_write_time(file), before);

  auto changed = update_file(file, "two\n");
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(testing::read_file(file), "two\n");
  // No ".tmp" sibling is left behind after the replacement.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  testing::write_file(dir / "plain", "a file where a folder should be");
  // A regular file where a parent folder must be makes the write fail.
  EXPECT_FALSE(update_file(dir / "plain" / "entry.desktop", "x"));
}

// A missing file is a success with no content, while a path that cannot be read as a file, such as
// a folder, fails.
TEST(ReadEntryFile, TellsAMissingFileFromAnUnreadableOne) {
  testing::TempDir dir;
  auto missing = read_entry_file(dir / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(read_entry_file(dir / "folder"));
}

}  // namespace
}  // namespace brelvano
