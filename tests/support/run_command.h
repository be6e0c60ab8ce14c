#pragma once
// Runs a tool to its end from a test's own thread, on a small runtime of its own; past the
// bound the tool's process group is ended, as core ends every child past its time-out.

#include <chrono>
#include <string>
#include <vector>

#include "orvane/core/child_process.h"

namespace orvane::testing {

core::ProcessResult run_command(std::vector<std::string> argv,
                                std::chrono::seconds bound = std::chrono::seconds(120));
// The trimmed standard output of a tool that ends within 20 s; empty when it fails.
std::string output_of(std::vector<std::string> argv);

}  // namespace orvane::testing
