/*
 * Each call builds its own one-thread runtime and blocks on the child there, so a test needs no
 * shared runtime.
 */
#include "run_command.h"

#include "orvane/core/async_runtime.h"
#include "orvane/core/utf8.h"

namespace orvane::testing {

core::ProcessResult run_command(std::vector<std::string> argv, std::chrono::seconds bound) {
  core::AsyncRuntime runtime(1);
  core::ProcessOptions options;
  options.timeout = bound;
  return runtime.block_on(core::run_process(std::move(argv), options));
}

std::string output_of(std::vector<std::string> argv) {
  const core::ProcessResult result = run_command(std::move(argv), std::chrono::seconds(20));
  // A failed run and a run with empty output both give the empty string, so callers cannot tell
  // them apart.
  if (result.exit_code != 0) return "";
  return std::string(core::trim_white_space(result.stdout_text));
}

}  // namespace orvane::testing
