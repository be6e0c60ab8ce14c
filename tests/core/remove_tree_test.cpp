#include "orvane/core/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "files.h"
#include "temp_dir.h"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::write_file;

class RemoveTreeTest : public ::testing::Test {
 protected:
  orvane::testing::TempDir dir_;
  const fs::path root_ = dir_.path();
};

TEST_F(RemoveTreeTest, RemovesEveryKindOfEntryAtAnyDepth) {
  const fs::path tree = root_ / "tree";
  write_file(tree / "a.txt", "a");
  write_file(tree / "d1" / "d2" / "d3" / "deep.txt", "deep");
  fs::create_directories(tree / "empty" / "nested-empty");
  fs::create_symlink("a.txt", tree / "link-to-file");
  fs::create_symlink("no-such-target", tree / "dangling");
  ASSERT_EQ(::mkfifo((tree / "d1" / "fifo").c_str(), 0600), 0);

  remove_tree(tree);

  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(RemoveTreeTest, ALinkInsideTheTreeRemovesOnlyTheLink) {
  const fs::path outside = root_ / "outside";
  write_file(outside / "keep.txt", "precious");
  write_file(outside / "sub" / "keep2.txt", "also precious");
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree / "inner");
  fs::create_directory_symlink(outside, tree / "inner" / "escape");
  fs::create_directory_symlink("../../outside", tree / "inner" / "relative-escape");

  remove_tree(tree);

  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "precious");
  EXPECT_EQ(read_file(outside / "sub" / "keep2.txt"), "also precious");
}

TEST_F(RemoveTreeTest, ATopPathThatIsALinkLosesOnlyTheLink) {
  const fs::path target = root_ / "target";
  write_file(target / "keep.txt", "precious");
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(target, link);

  remove_tree(link);

  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_file(target / "keep.txt"), "precious");
}

TEST_F(RemoveTreeTest, APlainFileOrAMissingPathIsFine) {
  write_file(root_ / "file", "x");
  remove_tree(root_ / "file");
  EXPECT_FALSE(fs::exists(root_ / "file"));

  EXPECT_NO_THROW(remove_tree(root_ / "never-there"));
  EXPECT_NO_THROW(remove_tree(root_ / "never-there" / "below"));
}

TEST_F(RemoveTreeTest, AFailureCarriesTheCallsErrno) {
  write_file(root_ / "file", "x");
  try {
    remove_tree(root_ / "file" / "below");
    FAIL() << "removed a path below a plain file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR);
  }
  EXPECT_TRUE(fs::exists(root_ / "file"));
}

TEST_F(RemoveTreeTest, APathWithANulByteRemovesNothing) {
  write_file(root_ / "keep" / "file", "precious");
  EXPECT_THROW(remove_tree(root_ / std::string("keep\0/other", 11)), std::system_error);
  EXPECT_EQ(read_file(root_ / "keep" / "file"), "precious");
}

}  // namespace
}  // namespace orvane::core
