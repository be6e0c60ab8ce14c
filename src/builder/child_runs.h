#pragma once
// The builder's one use of core's child processes: discovery and the buildah executor run every
// program through these two calls. The child's standard input is /dev/null, so no build step can
// read the user's terminal; the rest is core's (argument vector, no shell, always reaped).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/child_process.h"

namespace orvane::builder {

using Pool = boost::asio::thread_pool::executor_type;

// Both throw std::system_error when the program cannot be started or waited for.
boost::asio::awaitable<core::ProcessResult> run_captured(Pool pool, std::vector<std::string> argv);
// The output goes to `on_output` piece by piece on the awaiting coroutine; the result's texts
// stay empty.
boost::asio::awaitable<core::ProcessResult> run_streamed(Pool pool, std::vector<std::string> argv,
                                                         std::function<void(std::string_view, bool)> on_output);

}  // namespace orvane::builder
