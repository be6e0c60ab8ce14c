/*
 * Prints each runtime template with its description and the files it detects, then the usage
 * examples and a comma-separated list of all the names.
 */
#include <fmt/format.h>

#include <iostream>

#include "commands.h"
#include "orvane/builder/runtime_templates.h"

namespace orvane::cli {

void cmd_runtimes() {
  const auto templates = orvane::builder::runtime_templates();
  std::string out = "Available runtime templates:\n\n";
  std::string names;
  for (const auto& t : templates) {
    // The name is padded to 12 columns; the second line starts with 15 spaces, which lines
    // "Detects:" up under the description.
    out += fmt::format("  {:<12} - {}\n{:15}Detects: {}\n\n", t.name, t.description, "",
                       fmt::join(t.detect_files, ", "));
    // The separator is added only before the second and later names.
    names += (names.empty() ? "" : ", ") + std::string(t.name);
  }
  out += "Usage:\n";
  out += "  orvane build --runtime node20 .\n";
  out += "  orvane build --runtime-auto .   # auto-detect from project files\n\n";
  out += "All runtimes: " + names + "\n";
  std::cout << out << std::flush;
}

}  // namespace orvane::cli
