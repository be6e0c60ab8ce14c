/*
 * Opens and creates paths strictly inside a root directory that is held open as a descriptor.
 * Lookups go through openat2 with RESOLVE_IN_ROOT from that descriptor. directory() keeps the last
 * directory it opened, keyed by its joined path, and creates missing components through
 * create_directories, which resolves symbolic links itself one name at a time. remove_entry
 * deletes one entry below a directory descriptor without following links.
 */
#include "rootfs_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include "orvane/core/remove_tree.h"

namespace orvane::registry {

using core::UniqueFd;

namespace {

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

int openat2_in_root(int root, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // RESOLVE_NO_MAGICLINKS makes the kernel refuse /proc-style magic links, on top of keeping ".."
  // and absolute links at the root.
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    // An empty path opens "." and so reopens the root itself. Failures other than EAGAIN and EINTR
    // return -1 with errno left for the caller to throw.
    const long fd = ::syscall(SYS_openat2, root, path.empty() ? "." : path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with the resolution.
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
}

}  // namespace

// For example, {"usr", "lib"} gives "usr/lib", and an empty span gives "", which openat2_in_root
// maps to the root.
std::string join(RelPath path) {
  std::string text;
  for (std::string_view part : path) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

RootfsDir::RootfsDir(const std::filesystem::path& root)
    : root_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (!root_) throw_errno(errno);
}

UniqueFd RootfsDir::open(RelPath path, int flags) const {
  UniqueFd fd(openat2_in_root(root_.get(), join(path), flags));
  if (!fd) throw_errno(errno);
  return fd;
}

int RootfsDir::directory(RelPath path) {
  std::string text = join(path);
  // A hit needs the exact same joined text, and any other path drops the previous descriptor
  // before resolving.
  if (cached_ && text == cached_path_) return cached_.get();
  cached_.reset();
  UniqueFd fd(openat2_in_root(root_.get(), text, O_PATH | O_DIRECTORY));
  // Only ENOENT falls through to creation: ENOTDIR, ELOOP and the like are thrown.
  if (!fd && errno != ENOENT) throw_errno(errno);
  if (!fd) fd = create_directories(path);
  cached_path_ = std::move(text);
  cached_ = std::move(fd);
  return cached_.get();
}

// Walks the path one component at a time, each opened without following it from the
// directory before it; links are expanded here, with "/" as the root and ".." stopping at it.
// Only single names ever reach the kernel, so the walk cannot leave the root.
UniqueFd RootfsDir::create_directories(RelPath path) const {
  // The components are stored in reverse so that back() is always the next name to visit, and link
  // targets are pushed in reverse for the same reason.
  std::vector<std::string> pending(path.rbegin(), path.rend());
  std::vector<UniqueFd> walked;
  // walked[0] is a duplicate of the root, so popping for ".." or resetting for an absolute link
  // never closes root_ itself.
  walked.emplace_back(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!walked.back()) throw_errno(errno);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (walked.size() > 1) walked.pop_back();
      continue;
    }
    const int dir = walked.back().get();
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) throw_errno(errno);
      // EEXIST is tolerated so that a concurrent creator of the same name does not fail the walk:
      // the openat below then opens what is there.
      if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) throw_errno(errno);
    } else if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) throw_errno(ELOOP);
      std::string target(PATH_MAX, '\0');
      const ssize_t size = ::readlinkat(dir, name.c_str(), target.data(), target.size());
      if (size < 0) throw_errno(errno);
      target.resize(static_cast<std::size_t>(size));
      // An absolute target restarts from the root, so a link "/opt" inside the tree resolves to
      // the root's opt and not to the host's.
      if (target.starts_with('/')) walked.resize(1);
      std::vector<std::string> parts;
      // A target "../a" expands to "..", "a". A leading '/' yields an empty first part, which the
      // loop skips.
      for (std::size_t at = 0; at <= target.size();) {
        const std::size_t slash = std::min(target.find('/', at), target.size());
        parts.emplace_back(target.substr(at, slash - at));
        at = slash + 1;
      }
      pending.insert(pending.end(), parts.rbegin(), parts.rend());
      continue;
    }
    // O_NOFOLLOW together with O_DIRECTORY makes an existing non-directory fail here with errno
    // thrown.
    UniqueFd next(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) throw_errno(errno);
    walked.push_back(std::move(next));
  }
  return std::move(walked.back());
}

void RootfsDir::forget() { cached_.reset(); }

void remove_entry(int dir, const char* name, bool& is_directory) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry returns without writing is_directory, so the caller's prior value remains.
    if (errno == ENOENT) return;
    throw_errno(errno);
  }
  is_directory = S_ISDIR(st.st_mode);
  if (is_directory) {
    // fstatat did not follow the name, so a link to a directory is not S_ISDIR and is unlinked
    // like a file.
    core::remove_tree_at(dir, name);
  } else if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
    throw_errno(errno);
  }
}

}  // namespace orvane::registry
