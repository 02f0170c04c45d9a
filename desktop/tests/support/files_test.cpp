#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

TEST(Files, ReadAtMostOneBytePastTheLimit) {
  testing::TempDir dir;
  testing::write_file(dir / "ten", "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten"), "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten", 10), "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten", 4), "01234");  // more than the limit, and no more
  EXPECT_FALSE(read_file_bytes(dir / "missing"));

  int fd = ::open((dir / "ten").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_fd_bytes(fd, 2), "012");
  EXPECT_EQ(read_fd_bytes(fd, 100), "3456789");  // on from where it stopped
  ::close(fd);
}

}  // namespace
}  // namespace brelvano
