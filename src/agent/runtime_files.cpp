/*
 * Blocking helpers for the runtime's own files: a root-only directory that refuses whatever else
 * stands in its place, opens for writing that never follow a link at the last component, full
 * writes of a private file, and whole-file reads. Failures of the system calls are thrown as
 * std::system_error carrying the call's name, except path_present and read_utf8_file, which answer
 * false or nullopt instead. lines_of splits text such as runc's log into lines.
 */
#include "runtime_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "orvane/core/utf8.h"

namespace orvane::agent {

namespace fs = std::filesystem;

// Parents come from create_directories, which may pass through links; only the last component is
// checked with lstat. An existing directory keeps its current mode and yields false; a link to a
// directory is refused with ENOTDIR because lstat does not follow it.
bool create_private_dir(const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) throw std::system_error(errno, std::system_category(), "mkdir");
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::system_error(errno, std::system_category(), "lstat");
  if (!S_ISDIR(info.st_mode)) throw std::system_error(ENOTDIR, std::system_category(), "mkdir");
  return false;
}

core::UniqueFd open_for_writing(const fs::path& path, mode_t mode) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link; O_TRUNC empties an
  // existing file.
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) throw std::system_error(errno, std::system_category(), "open");
  return fd;
}

OutputFiles open_output_files(const fs::path& dir, const std::string& stdout_name, const std::string& stderr_name) {
  OutputFiles files;
  try {
    // If this succeeds and the stderr open fails, the throw destroys files and so closes the
    // stdout descriptor, though the created file stays on disk.
    files.stdout_file = open_for_writing(dir / stdout_name, 0666);
  } catch (const std::system_error& e) {
    throw OutputFileError("stdout", e);
  }
  try {
    files.stderr_file = open_for_writing(dir / stderr_name, 0666);
  } catch (const std::system_error& e) {
    throw OutputFileError("stderr", e);
  }
  return files;
}

void write_private_file(const fs::path& path, const std::string& text) {
  const core::UniqueFd fd = open_for_writing(path, 0600);
  // open's mode applies only to a newly created file and is reduced by the umask, so fchmod forces
  // 0600 on an existing file too.
  if (::fchmod(fd.get(), 0600) != 0) throw std::system_error(errno, std::system_category(), "fchmod");
  for (std::size_t done = 0; done < text.size();) {
    // write may accept fewer bytes than asked; the loop resumes from done until the whole text is
    // out.
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::system_category(), "write");
    done += static_cast<std::size_t>(n);
  }
}

bool path_present(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present; any error, such as
  // a denied lookup, answers false.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Text that is not valid UTF-8 gives nullopt, the same answer as a missing or unreadable file.
  if (!core::is_utf8(text)) return std::nullopt;
  return text;
}

// Examples: "a\r\nb\n" gives ["a","b"], "a\n\nb" gives ["a","","b"], and an empty string gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

std::string io_text(const std::system_error& error) { return error.code().message(); }

}  // namespace orvane::agent
