/*
 * Tests remove_tree on trees built inside a fresh mkdtemp directory for each test. The fixture's
 * destructor deletes that directory whatever the test did. The cases cover every kind of entry at
 * any depth, symbolic links inside the tree or at its top that must be removed without being
 * followed, a plain file or missing path, the errno a failure carries, and a path that holds a NUL
 * byte.
 */
#include "orvane/core/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace orvane::core {
namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, hence the writable string. A unique directory per
  // fixture keeps tests and parallel runs apart.
  RemoveTreeTest() {
    std::string pattern = (fs::temp_directory_path() / "orvane-remove-tree-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::system_category(), "mkdtemp");
    root_ = pattern;
  }
  // The error_code overload keeps cleanup from throwing inside a destructor.
  ~RemoveTreeTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
};

TEST_F(RemoveTreeTest, RemovesEveryKindOfEntryAtAnyDepth) {
  const fs::path tree = root_ / "tree";
  write(tree / "a.txt", "a");
  write(tree / "d1" / "d2" / "d3" / "deep.txt", "deep");
  fs::create_directories(tree / "empty" / "nested-empty");
  fs::create_symlink("a.txt", tree / "link-to-file");
  fs::create_symlink("no-such-target", tree / "dangling");
  ASSERT_EQ(::mkfifo((tree / "d1" / "fifo").c_str(), 0600), 0);

  remove_tree(tree);

  // symlink_status is used so that a leftover link at tree, even a dangling one, still counts as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(RemoveTreeTest, ALinkInsideTheTreeRemovesOnlyTheLink) {
  const fs::path outside = root_ / "outside";
  write(outside / "keep.txt", "precious");
  write(outside / "sub" / "keep2.txt", "also precious");
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree / "inner");
  fs::create_directory_symlink(outside, tree / "inner" / "escape");
  // This relative link resolves from tree/inner to root_/outside. Like the absolute one, it must
  // be unlinked, not followed.
  fs::create_directory_symlink("../../outside", tree / "inner" / "relative-escape");

  remove_tree(tree);

  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read(outside / "keep.txt"), "precious");
  EXPECT_EQ(read(outside / "sub" / "keep2.txt"), "also precious");
}

TEST_F(RemoveTreeTest, ATopPathThatIsALinkLosesOnlyTheLink) {
  const fs::path target = root_ / "target";
  write(target / "keep.txt", "precious");
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(target, link);

  remove_tree(link);

  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read(target / "keep.txt"), "precious");
}

TEST_F(RemoveTreeTest, APlainFileOrAMissingPathIsFine) {
  write(root_ / "file", "x");
  remove_tree(root_ / "file");
  EXPECT_FALSE(fs::exists(root_ / "file"));

  // A missing path, and a path under a missing directory, both count as already removed.
  EXPECT_NO_THROW(remove_tree(root_ / "never-there"));
  EXPECT_NO_THROW(remove_tree(root_ / "never-there" / "below"));
}

TEST_F(RemoveTreeTest, AFailureCarriesTheCallsErrno) {
  write(root_ / "file", "x");
  try {
    // A path below a plain file fails with ENOTDIR rather than counting as missing, and the file
    // itself stays.
    remove_tree(root_ / "file" / "below");
    FAIL() << "removed a path below a plain file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR);
  }
  EXPECT_TRUE(fs::exists(root_ / "file"));
}

TEST_F(RemoveTreeTest, APathWithANulByteRemovesNothing) {
  write(root_ / "keep" / "file", "precious");
  // Cut at the NUL, the path would name root_/keep. remove_tree throws instead, and the file under
  // it survives.
  EXPECT_THROW(remove_tree(root_ / std::string("keep\0/other", 11)), std::system_error);
  EXPECT_EQ(read(root_ / "keep" / "file"), "precious");
}

}  // namespace
}  // namespace orvane::core
