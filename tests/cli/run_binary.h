#pragma once
// Runs the built orvane binary (path in ORVANE_BINARY) with its output captured.

#include <string>
#include <utility>
#include <vector>

namespace orvane::cli::testing {

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// `env` entries "NAME=value" are set, "NAME" alone is removed, on top of this process's environment.
Output run_orvane(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

}  // namespace orvane::cli::testing
