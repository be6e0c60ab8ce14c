#pragma once
// Recursive removal that never follows a symbolic link: the tree is walked through directory
// descriptors (openat with O_NOFOLLOW, unlinkat), so a link planted inside it removes only the
// link. A missing path is no failure.

#include <filesystem>

namespace orvane::core {

// Throws std::system_error with the failing call's errno.
void remove_tree(const std::filesystem::path& path);
// The same for `name` inside the directory `parent` (a descriptor, or AT_FDCWD).
void remove_tree_at(int parent, const char* name);

}  // namespace orvane::core
