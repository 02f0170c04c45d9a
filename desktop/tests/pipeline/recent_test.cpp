#include "pipeline/recent.hpp"

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "pdf_writer.hpp"
#include "pipeline/booking_add.hpp"
#include "platform/file_info.hpp"
#include "support/test_support.hpp"
#include "support/watched_home.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

constexpr std::int64_t NOW = 1'765'700'000LL * 1'000'000'000LL + 123'456'789;
constexpr std::int64_t HOUR = 3600LL * 1'000'000'000LL;

void write_at(const fs::path& path, std::size_t size, std::int64_t modified_ns) {
  write_file(path, std::string(size, 'x'));
  timespec times[2];
  times[0].tv_sec = modified_ns / 1'000'000'000;
  times[0].tv_nsec = modified_ns % 1'000'000'000;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<std::string> names(const std::vector<RecentFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path.filename().string());
  return out;
}

TEST(RecentDocuments, NameKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"Rechnung-2.PDF", "rechnung.pdf"}, {"rechnung.pdf", "rechnung.pdf"}, {"Reise-2a.pdf", "reise-2a.pdf"},
      {"Reise-.pdf", "reise-.pdf"},       {"Plan-1-12.pdf", "plan-1.pdf"},  {"ÄRGER-3.PDF", "ärger.pdf"},
      {"ohne", "ohne."},                  {"/a/b/Datei-7", "datei."},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(document_name_key(path), key) << path;
}

TEST(RecentDocuments, AgeLimitTypesAndOrder) {
  TempDir dir;
  fs::path folder = dir / "transfer";
  fs::create_directories(folder);
  write_at(folder / "exactly.pdf", 10, NOW - 12 * HOUR);
  write_at(folder / "too-old.pdf", 11, NOW - 12 * HOUR - 1);
  write_at(folder / "future.pdf", 12, NOW + HOUR);
  write_at(folder / "empty.pdf", 0, NOW - HOUR);
  write_at(folder / "Plan.PdF", 13, NOW - 2 * HOUR);
  write_at(folder / "notes.txt", 14, NOW - HOUR);
  fs::create_directories(folder / "Ordner.pdf");
  fs::create_symlink(folder / "Plan.PdF", folder / "Link.pdf");
  auto listed = list_recent_documents({folder, dir / "missing"}, NOW);
  EXPECT_EQ(names(listed), (std::vector<std::string>{"future.pdf", "Plan.PdF", "exactly.pdf"}));
  EXPECT_EQ(listed.back().modified_ns, NOW - 12 * HOUR);
}

TEST(RecentDocuments, CopiesCollapseOnlyWithEqualSizes) {
  TempDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  write_at(dir / "one" / "Rechnung.pdf", 100'000, NOW - 2 * HOUR);
  write_at(dir / "two" / "Rechnung-2.pdf", 100'000, NOW - HOUR);
  EXPECT_EQ(names(list_recent_documents({dir / "one", dir / "two"}, NOW)), (std::vector<std::string>{"Rechnung-2.pdf"}));
  write_at(dir / "one" / "Rechnung.pdf", 100'001, NOW - 2 * HOUR);
  EXPECT_EQ(names(list_recent_documents({dir / "one", dir / "two"}, NOW)),
            (std::vector<std::string>{"Rechnung-2.pdf", "Rechnung.pdf"}));
}

TEST(RecentDocuments, TheTwentyNewest) {
  TempDir dir;
  for (int i = 0; i < 25; ++i) write_at(dir / ("d" + std::to_string(i) + ".pdf"), 100 + i, NOW - i * 60'000'000'000LL);
  auto listed = list_recent_documents({dir.path()}, NOW);
  ASSERT_EQ(listed.size(), RECENT_DOCUMENT_LIMIT);
  EXPECT_EQ(listed.front().path.filename(), "d0.pdf");
  EXPECT_EQ(listed.back().path.filename(), "d19.pdf");
}

// A paired program with the booking program's transfer folder and a trip put together
// by hand.
class RecentOfATrip : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder);
    test.pair();
  }

  // The names the recently written list offers.
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    test.run([](std::shared_ptr<Core> core, std::vector<std::string>* out) -> Task<> {
      for (const auto& document : co_await recent_documents_job(core)) out->push_back(document.file_name);
    }(test.core, &names));
    return names;
  }

  testing::TemporaryHome home;
  fs::path folder = home.home / ".jackplus" / "tmp";
  TempDir data;
  testing::TestCore test{data / "data"};
};

// The booking program writes each order's invoice under one name: the file a trip
// was given, written over with the next order's invoice, is a new document and is
// offered again; the version the trip holds is not. A trip saved by an older program,
// which kept no version, hides the file at that place as before.
TEST_F(RecentOfATrip, AFileWrittenOverOneOfTheTripIsOfferedAgain) {
  const std::vector<std::string> invoice{"Rechnung Flug Palma.pdf"};

  fs::path path = folder / "Rechnung Flug Palma.pdf";
  testing::write_pdf(path, testing::agency_booking("Rechnung Flug Palma, Vorgang 4711"));
  ASSERT_EQ(listed(), invoice);
  ASSERT_TRUE(add_booking_files(*test.core, {path}));
  ASSERT_TRUE(testing::eventually([&] {
    auto files = test.core->booking.copy().files;
    return files.size() == 1 && files[0].state == BookingFileState::ready;
  }, 30s));
  auto held = test.core->booking.copy().files[0];
  ASSERT_TRUE(held.source_version);
  EXPECT_EQ(held.source_version->size, fs::file_size(path));
  EXPECT_EQ(listed(), std::vector<std::string>{});

  // The next order's invoice over it, a moment later.
  testing::write_pdf(path, testing::agency_booking("Rechnung Flug Palma, Vorgang 4712"));
  testing::set_modified_ms(path, held.source_version->written_ns / 1'000'000 + 2'000);
  EXPECT_EQ(listed(), invoice);

  // The version survives booking.json; a trip without it hides the file by its place.
  auto loaded = load_booking(test.core->data_dir);
  ASSERT_EQ(loaded.files.size(), 1u);
  EXPECT_EQ(loaded.files[0].source_version, held.source_version);
  test.core->booking.with([](Booking& booking) { booking.files[0].source_version.reset(); });
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

// A file of the trip touched without a change, or written again with the same bytes,
// is a new version and offered; added again, it is the trip's file (not a second one)
// in that version, and the entry goes.
TEST_F(RecentOfATrip, AFileOfTheTripAddedAgainInANewVersionIsNoLongerOffered) {
  auto checked = [&] {
    return testing::eventually([&] {
      auto files = test.core->booking.copy().files;
      return std::ranges::none_of(files, [](const BookingFile& f) { return f.state == BookingFileState::checking; });
    }, 30s);
  };
  fs::path path = folder / "Rechnung Flug Palma.pdf";
  const std::string bytes = testing::pdf_bytes(testing::agency_booking("Rechnung Flug Palma, Vorgang 4711"));
  write_file(path, bytes);
  ASSERT_TRUE(add_booking_files(*test.core, {path}));
  ASSERT_TRUE(checked());
  auto first = test.core->booking.copy().files.at(0).source_version;
  ASSERT_TRUE(first);

  struct Case {
    std::string what;
    std::function<void()> change;
  };
  std::int64_t later_ms = first->written_ns / 1'000'000;
  for (const Case& c : std::vector<Case>{
           {"touched", [&] { testing::set_modified_ms(path, later_ms += 2'000); }},
           {"written again", [&] {
              write_file(path, bytes);
              testing::set_modified_ms(path, later_ms += 2'000);
            }},
       }) {
    c.change();
    EXPECT_EQ(listed(), std::vector<std::string>{"Rechnung Flug Palma.pdf"}) << c.what;
    ASSERT_TRUE(add_booking_files(*test.core, {path})) << c.what;
    ASSERT_TRUE(checked()) << c.what;
    auto files = test.core->booking.copy().files;
    ASSERT_EQ(files.size(), 1u) << c.what;
    auto info = file_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(files[0].source_version, info->version()) << c.what;
    EXPECT_EQ(listed(), std::vector<std::string>{}) << c.what;
  }
}

// The trip holds the booking program's invoice (kept from the dock), and the user adds
// a copy of it filed elsewhere: the two merge, and neither the booking program's file
// nor the copy is offered, also after a restart.
TEST_F(RecentOfATrip, AfterAMergeNeitherVersionTheTripHoldsIsOffered) {
  fs::path path = folder / "Rechnung Flug Palma.pdf";
  testing::write_pdf(path, testing::agency_booking("Rechnung Flug Palma, Vorgang 4711"));
  // Filed under another name in another folder the booking program writes to, so that
  // it would be offered on its own.
  fs::path copy = home.tmp / "Bewotec" / "myjack" / "Rechnung Flug Palma Kopie.pdf";
  fs::create_directories(copy.parent_path());
  fs::copy_file(path, copy);
  auto checked = [&](std::size_t count) {
    return testing::eventually([&] {
      auto files = test.core->booking.copy().files;
      return files.size() == count &&
             std::ranges::none_of(files, [](const BookingFile& f) { return f.state == BookingFileState::checking; });
    }, 30s);
  };
  ASSERT_TRUE(add_booking_files(*test.core, {path}));
  ASSERT_TRUE(checked(1));
  ASSERT_TRUE(add_booking_files(*test.core, {copy}));
  ASSERT_TRUE(checked(1));

  auto offered = [&] {
    std::vector<std::string> paths;
    test.run([](std::shared_ptr<Core> core, std::vector<std::string>* out) -> Task<> {
      for (const auto& document : co_await recent_documents_job(core)) out->push_back(document.path);
    }(test.core, &paths));
    return paths;
  };
  EXPECT_EQ(offered(), std::vector<std::string>{});
  test.core->booking.with([&](Booking& booking) { booking = load_booking(test.core->data_dir); });
  EXPECT_EQ(offered(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvano
