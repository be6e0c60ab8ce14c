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
// else stands in its place (a file, a link) is refused, not followed. Throws std::system_error.
void create_private_dir(const std::filesystem::path& path);
// Created or truncated; the last component is never followed. Throws std::system_error.
core::UniqueFd open_for_writing(const std::filesystem::path& path, mode_t mode);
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
