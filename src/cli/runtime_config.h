#pragma once
// The container runtime a command creates, from the global options.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <memory>

#include "command_line.h"
#include "orvane/agent/create_runtime.h"

namespace orvane::cli {

// The mock ignores `state_dir`. The production runtime takes the environment's directories
// with `state_dir` in place of the state directory, so ORVANE_STATE_DIR has no effect here.
agent::RuntimeConfig build_runtime_config(RuntimeKind runtime, const std::filesystem::path& state_dir);

// The runtime of those options, with its log lines; fails with "Failed to create container
// runtime" over the cause.
boost::asio::awaitable<std::shared_ptr<agent::Runtime>> open_runtime(RuntimeKind runtime, std::filesystem::path state_dir,
                                                                     boost::asio::thread_pool::executor_type blocking);

}  // namespace orvane::cli
