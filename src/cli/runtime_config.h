#pragma once
// The container runtime a command creates, from the global options.

#include <filesystem>

#include "command_line.h"
#include "orvane/agent/create_runtime.h"

namespace orvane::cli {

// The mock ignores `state_dir`. The production runtime takes the environment's directories
// with `state_dir` in place of the state directory, so ORVANE_STATE_DIR has no effect here.
agent::RuntimeConfig build_runtime_config(RuntimeKind runtime, const std::filesystem::path& state_dir);

}  // namespace orvane::cli
