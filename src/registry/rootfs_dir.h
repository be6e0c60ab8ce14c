#pragma once
// A root file system directory held open by descriptor, with every path resolved inside it:
// openat2 with RESOLVE_IN_ROOT from the root's descriptor, so symbolic links count from the
// root's top and ".." stays below it; operations on a last component never follow it.
// Failures are std::system_error with the errno. Not thread-safe (it caches one directory).

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "orvane/core/unique_fd.h"

namespace orvane::registry {


// A path below the root as its components; none is empty, "." or "..".
using RelPath = std::span<const std::string_view>;

std::string join(RelPath path);

class RootfsDir {
 public:
  explicit RootfsDir(const std::filesystem::path& root);

  // The path resolved in the root, opened with `flags` (O_PATH, O_DIRECTORY, ...).
  core::UniqueFd open(RelPath path, int flags) const;
  // The directory at `path`, creating missing components (mode 0777 before the umask). The
  // descriptor stays valid until the next call or forget().
  int directory(RelPath path);
  // Drops the cached directory: call after anything below the root was removed.
  void forget();

 private:
  // As many links as the kernel follows in one resolution.
  static constexpr int kMaxLinks = 40;
  core::UniqueFd create_directories(RelPath path) const;

  core::UniqueFd root_;
  std::string cached_path_;
  core::UniqueFd cached_;
};

// Removes `name` inside `dir`: a directory (not a link to one) with everything below it, or any
// other entry by unlinking it. Nothing there is no failure. `is_directory` tells which it was.
void remove_entry(int dir, const char* name, bool& is_directory);

}  // namespace orvane::registry
