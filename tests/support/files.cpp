/*
 * Reads and writes whole files in binary mode so bytes pass unchanged; writing first creates
 * missing parent directories and replaces any earlier content.
 */
#include "files.h"

#include <fstream>
#include <sstream>

namespace orvane::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace orvane::testing
