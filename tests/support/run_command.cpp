#include "run_command.h"

#include "orvane/core/async_runtime.h"

namespace orvane::testing {

core::ProcessResult run_command(std::vector<std::string> argv, std::chrono::seconds bound) {
  core::AsyncRuntime runtime(1);
  core::ProcessOptions options;
  options.timeout = bound;
  return runtime.block_on(core::run_process(std::move(argv), options));
}

}  // namespace orvane::testing
