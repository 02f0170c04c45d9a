/*
 * Checks the bounded reads from a path and from an open descriptor, and how MappedFile opens
 * regular, empty, missing, non-regular and linked paths.
 */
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
  // A limit of 4 yields 5 bytes: one past the limit, which lets a caller tell that the file was
  // longer.
  EXPECT_EQ(read_file_bytes(dir / "ten", 4), "01234");  // more than the limit, and no more
  EXPECT_FALSE(read_file_bytes(dir / "missing"));

  int fd = ::open((dir / "ten").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The descriptor's offset moves past what was read, 3 bytes here, so the next read starts at
  // "3".
  EXPECT_EQ(read_fd_bytes(fd, 2), "012");
  EXPECT_EQ(read_fd_bytes(fd, 100), "3456789");  // on from where it stopped
  ::close(fd);
}

TEST(Files, MappedFiles) {
  testing::TempDir dir;
  testing::write_file(dir / "ten", "0123456789");
  testing::write_file(dir / "empty", "");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "ten", dir / "link");
  auto ten = MappedFile::open(dir / "ten");
  ASSERT_TRUE(ten && *ten);
  EXPECT_EQ((*ten)->bytes(), "0123456789");
  MappedFile moved(std::move(**ten));
  EXPECT_EQ(moved.bytes(), "0123456789");
  auto empty = MappedFile::open(dir / "empty");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ((*empty)->bytes(), "");
  // A missing file opens successfully with nothing in it, unlike a folder, which is an error.
  auto missing = MappedFile::open(dir / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(MappedFile::open(dir / "folder").error(), "not a regular file");
  EXPECT_FALSE(MappedFile::open(dir / "link")) << "a link is never followed";
}

}  // namespace
}  // namespace brelvano
