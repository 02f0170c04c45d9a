/*
 * Checks how the list of watched folders is built from a core's settings and home: the program's
 * folders come first, then the optional built-in ones, then the user's own in settings order, and
 * the first entry of a path is the one kept. Each entry carries a kind, an on flag and an origin,
 * and the transfer folder's origin depends on whether it exists, who owns it and who may write to
 * it. enabled_watch_folders keeps the entries that are on, and active_watch_folders is empty
 * unless the device is paired, importing and not paused.
 */
#include "pipeline/folders.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "support/test_support.hpp"
#include "support/text.hpp"
#include "support/watched_home.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using testing::WatchedHome;

// The fields of a watched folder that the tests compare, with a defaulted == so a whole list can
// be checked in one expectation.
struct Entry {
  fs::path path;
  std::string label;
  FolderKind kind;
  bool on;
  FolderOrigin origin;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries(Core& core) {
  std::vector<Entry> out;
  for (const auto& f : watched_folders(core)) out.push_back({f.path, f.label, f.kind, f.on, f.origin});
  return out;
}

TEST(WatchedFolders, ProgramFoldersThenBuiltInThenOwn) {
  WatchedHome home(1.0, false);
  fs::create_directories(home.transfer);
  {
    auto state = home.core->state.lock();
    state->settings.optional_folders = {"downloads", "home"};
    state->settings.watch_folders = {(home.root / "Belege").string(), "/"};
  }
  const fs::path& h = home.home;
  std::vector<Entry> expected{
      {home.transfer, "myJACK-Zwischenablage", FolderKind::program, true, FolderOrigin::myjack_temp},
      {h / ".jackplus" / "tmp", "myJACK-Zwischenablage", FolderKind::program, true, FolderOrigin::watched_folder},
      {home.tmp, "Temporäre Dateien", FolderKind::program, true, FolderOrigin::system_temp},
      {h / "Downloads", "Downloads", FolderKind::optional, true, FolderOrigin::downloads},
      {h / "Desktop", "Schreibtisch", FolderKind::optional, false, FolderOrigin::watched_folder},
      {h / "Documents", "Dokumente", FolderKind::optional, false, FolderOrigin::watched_folder},
      {h, "Benutzerordner", FolderKind::optional, true, FolderOrigin::watched_folder},
      {home.root / "Belege", "Belege", FolderKind::own, true, FolderOrigin::watched_folder},
      {"/", "/", FolderKind::own, true, FolderOrigin::watched_folder},
  };
  EXPECT_EQ(entries(*home.core), expected);
  // Seven entries are on: the three program folders, Downloads, the home folder and the two own
  // folders; Desktop and Documents stay off because only downloads and home are in
  // optional_folders.
  EXPECT_EQ(enabled_watch_folders(*home.core).size(), 7u);
}

TEST(WatchedFolders, TheFirstEntryOfAPathWins) {
  WatchedHome home(1.0, false);
  {
    auto state = home.core->state.lock();
    state->settings.optional_folders = {};
    // Downloads again, with a trailing slash; and in other letter case, another folder here.
    state->settings.watch_folders = {home.downloads.string() + "/", (home.home / "DOWNLOADS").string(),
                                     home.tmp.string()};
  }
  auto list = entries(*home.core);
  // same_path_text is used so that the entry written with a trailing slash counts with the
  // built-in one.
  auto count = [&](const fs::path& p) {
    return std::count_if(list.begin(), list.end(), [&](const Entry& e) { return same_path_text(e.path, p); });
  };
  // The user's Downloads with a trailing slash collapses into the built-in entry, which keeps its
  // optional kind; "DOWNLOADS" differs in letter case and stays a folder of its own.
  EXPECT_EQ(count(home.downloads), 1);
  auto downloads = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.path == home.downloads; });
  ASSERT_NE(downloads, list.end());
  EXPECT_EQ(downloads->kind, FolderKind::optional);
  EXPECT_FALSE(downloads->on);  // the user's own entry does not switch it on
  EXPECT_EQ(count(home.home / "DOWNLOADS"), 1);
  EXPECT_EQ(count(home.tmp), 1);
  for (const auto& f : enabled_watch_folders(*home.core)) EXPECT_NE(f.path, home.downloads);
}

TEST(WatchedFolders, AFolderThatCannotBeResolvedIsLeftOut) {
  WatchedHome home(1.0, false);
  // A user-dirs file that names only the download folder leaves Documents unresolved, so it is
  // dropped, while Desktop still appears.
  testing::write_file(home.home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  home.core->state.lock()->settings.optional_folders = {"documents"};
  auto list = entries(*home.core);
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const Entry& e) { return e.label == "Dokumente"; }));
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const Entry& e) { return e.label == "Schreibtisch"; }));
}

// Each of the three conditions alone empties the active list, while the watched list stays filled.
TEST(WatchedFolders, NothingIsActiveUnlessPairedRunningAndImporting) {
  WatchedHome home(1.0, false);
  EXPECT_FALSE(active_watch_folders(*home.core).empty());
  home.core->state.lock()->settings.auto_import = false;
  EXPECT_TRUE(active_watch_folders(*home.core).empty());
  EXPECT_FALSE(watched_folders(*home.core).empty());
  home.core->state.lock()->settings.auto_import = true;
  home.core->state.lock()->settings.paused = true;
  EXPECT_TRUE(active_watch_folders(*home.core).empty());
  home.core->state.lock()->settings.paused = false;
  set_device_token(*home.core, std::nullopt);
  EXPECT_TRUE(active_watch_folders(*home.core).empty());
}

// A missing transfer folder counts as a plain watched one; once made it is the program's, and
// group write access takes that away again.
TEST(WatchedFolders, ATransferFolderIsTheProgramsOnlyWhenPrivate) {
  WatchedHome home(1.0, false);
  auto origin = [&] {
    for (const auto& f : watched_folders(*home.core))
      if (f.path == home.transfer) return f.origin;
    return FolderOrigin::manual;
  };
  EXPECT_EQ(origin(), FolderOrigin::watched_folder);  // missing: nothing to trust yet
  fs::create_directories(home.transfer);
  EXPECT_EQ(origin(), FolderOrigin::myjack_temp);
  fs::permissions(home.transfer, fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(origin(), FolderOrigin::watched_folder);
  // Made private again so the link cases below start from a folder that passes.
  fs::permissions(home.transfer, fs::perms::group_write, fs::perm_options::remove);

  // A link counts only when the user made it and it leads to such a folder.
  fs::path own = home.root / "own-transfer";
  fs::create_directories(own);
  // The empty folder is removed so a link can take its name.
  fs::remove(home.transfer);
  fs::create_directory_symlink(own, home.transfer);
  EXPECT_EQ(origin(), FolderOrigin::myjack_temp);
  fs::permissions(own, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(origin(), FolderOrigin::watched_folder);

  fs::remove(home.transfer);
  fs::create_directories(home.transfer);
  // Giving a folder to another user needs rights the test may lack; then the last case is skipped.
  if (::chown(home.transfer.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder to another user";
  EXPECT_EQ(origin(), FolderOrigin::watched_folder);  // someone else's folder
}

// A name that is only ".pdf" has no stem and fails, as does a path ending in a slash;
// has_pdf_extension takes the extension without its dot.
TEST(PdfPaths, ByTheirThreeLetterExtensionInAnyCase) {
  struct Case {
    const char* path;
    bool pdf;
  };
  const Case cases[] = {{"/a/Reise.pdf", true}, {"/a/Reise.PDF", true},  {"/a/Reise.Pdf", true},
                        {"/a/.pdf", false},     {"/a/Reise.pdfx", false}, {"/a/Reise.pd", false},
                        {"/a/Reise", false},    {"/a/x.pdf/", false},     {"Reise.tar.pdf", true}};
  for (const auto& c : cases) EXPECT_EQ(is_pdf_path(c.path), c.pdf) << c.path;
  EXPECT_TRUE(has_pdf_extension("pDf"));
  EXPECT_FALSE(has_pdf_extension("pdfs"));
}

}  // namespace
}  // namespace brelvano
