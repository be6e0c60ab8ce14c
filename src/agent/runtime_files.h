#pragma once
// The production runtime's own files: private directories, files written without following a
// planted link, and whole-file reads of text a container wrote. Blocking calls.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/core/unique_fd.h"

namespace orvane::agent {

// Parents with the process's default mode, the directory itself private to root. Whatever
// else stands in its place (a file, a link) is refused, not followed. Throws std::system_error;
// true when it made the directory, false when it was there.
bool create_private_dir(const std::filesystem::path& path);
// Created or truncated; the last component is never followed. Throws std::system_error.
core::UniqueFd open_for_writing(const std::filesystem::path& path, mode_t mode);

// A process's standard output and standard error files, both opened by open_output_files.
struct OutputFiles {
  core::UniqueFd stdout_file;
  core::UniqueFd stderr_file;
};
// The file of the pair that could not be opened: "stdout" or "stderr".
class OutputFileError : public std::system_error {
 public:
  OutputFileError(const char* stream, const std::system_error& cause) : std::system_error(cause), stream_(stream) {}
  const char* stream() const noexcept { return stream_; }

 private:
  const char* stream_;
};
// Opens `dir`/`stdout_name`, then `dir`/`stderr_name` with open_for_writing and mode 0666
// before the umask; when the second fails, the first is closed again.
OutputFiles open_output_files(const std::filesystem::path& dir, const std::string& stdout_name,
                              const std::string& stderr_name);
// Readable by root alone (config.json holds resolved environment values).
void write_private_file(const std::filesystem::path& path, const std::string& text);
// Whether anything stands at the path; a link counts and is not followed.
bool path_present(const std::filesystem::path& path);
// The whole file when it exists, can be read and is UTF-8 text.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);
// The I/O error's own text ("Permission denied").
std::string io_text(const std::system_error& error);
// Cut after each line feed, a carriage return before it dropped; no empty last line.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace orvane::agent
