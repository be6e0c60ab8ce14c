#include "orvane/core/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/core/unique_fd.h"

namespace orvane::core {
namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::system_category(), what);
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// O_NOFOLLOW makes a link fail with ELOOP and O_DIRECTORY a non-directory with ENOTDIR: either
// way the entry is no directory of the tree and is unlinked as it stands.
UniqueFd open_directory(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool is_not_a_directory(int err) { return err == ENOTDIR || err == ELOOP; }

void unlink_entry(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) throw_errno(errno, std::string("failed to remove ") + name);
}

void remove_contents(UniqueFd dir_fd);

void remove_entry(int parent, const char* name, unsigned char type) {
  if (type != DT_DIR && type != DT_UNKNOWN) {
    unlink_entry(parent, name);
    return;
  }
  UniqueFd child = open_directory(parent, name);
  if (!child) {
    if (errno == ENOENT) return;
    if (!is_not_a_directory(errno)) throw_errno(errno, std::string("failed to open directory ") + name);
    unlink_entry(parent, name);
    return;
  }
  remove_contents(std::move(child));
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    throw_errno(errno, std::string("failed to remove directory ") + name);
  }
}

// Takes the descriptor over: fdopendir owns it from here on.
void remove_contents(UniqueFd dir_fd) {
  const int fd = dir_fd.get();
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) throw_errno(errno, "failed to read directory");
  dir_fd.release();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw_errno(errno, "failed to read directory");
      return;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    remove_entry(fd, entry->d_name, entry->d_type);
  }
}

}  // namespace

void remove_tree_at(int parent, const char* name) { remove_entry(parent, name, DT_UNKNOWN); }

// Cut at a NUL, the path would name another tree: one this call was not asked to remove.
void remove_tree(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    throw std::system_error(EINVAL, std::system_category(), "a path to remove holds a NUL byte");
  }
  remove_tree_at(AT_FDCWD, path.c_str());
}

}  // namespace orvane::core
