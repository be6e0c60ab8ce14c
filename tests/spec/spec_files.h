#pragma once
// The files the writer tests read: golden dumps and fixtures beside this header, and the
// example deployments of the repository.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::spec::testing {

// From the build, not from this file's name: a compiler cache may make that relative.
inline std::filesystem::path test_data_dir() { return std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/spec/data"; }

inline std::filesystem::path examples_dir() { return std::filesystem::path(ORVANE_SOURCE_DIR) / "examples"; }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orvane::spec::testing
