/*
 * Tests file_info, which reads a file's type, size and its creation and modification times in
 * nanoseconds, without following symbolic links, from a path or from an open descriptor. It also
 * tests file_time_ms, which turns those nanoseconds into milliseconds.
 */
#include "platform/file_info.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "support/time.hpp"
#include "support/watched_home.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileInfo, ReadsSizeTimesAndTypeWithoutFollowingLinks) {
  testing::TempDir dir;
  testing::write_file(dir / "a.pdf", std::string(2048, 'x'));
  // The modification time is set three hours into the past, so it must come back as exactly this
  // millisecond value.
  std::int64_t three_hours_ago = now_ms() - 3 * 3600 * 1000;
  testing::set_modified_ms(dir / "a.pdf", three_hours_ago);
  fs::create_symlink(dir / "a.pdf", dir / "link.pdf");

  auto file = file_info(dir / "a.pdf");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, fs::file_type::regular);
  EXPECT_EQ(file->size, 2048u);
  EXPECT_EQ(file_time_ms(file->modified_ns), three_hours_ago);
  // The creation time stays at the moment the file was made, so it is later than the back-dated
  // modification time.
  EXPECT_GT(file->created_ns, file->modified_ns);  // made now, its last write set back

  auto link = file_info(dir / "link.pdf");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->type, fs::file_type::symlink);

  int fd = ::open((dir / "a.pdf").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto through_fd = file_info(fd);
  ::close(fd);
  ASSERT_TRUE(through_fd);
  // Reading through a descriptor gives the same result, field for field, as reading the path.
  EXPECT_EQ(*through_fd, *file);

  EXPECT_FALSE(file_info(dir / "missing"));
}

TEST(FileInfo, TimesBefore1970CountAsZero) {
  // Negative nanoseconds clamp to zero, and positive ones are truncated: 1'700'000'000'123'456'789
  // ns drops 456'789 and becomes 1'700'000'000'123 ms.
  EXPECT_EQ(file_time_ms(-1), 0);
  EXPECT_EQ(file_time_ms(1'700'000'000'123'456'789), 1'700'000'000'123);
}

}  // namespace
}  // namespace brelvano
