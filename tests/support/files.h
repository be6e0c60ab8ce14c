#pragma once
// Whole-file reads and writes for tests.

#include <filesystem>
#include <string>

namespace orvane::testing {

// The file's bytes, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file with `text`, making its parent directories first.
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace orvane::testing
