#pragma once
// The builder's one use of core's child processes: discovery and the buildah executor run every
// program through this call. The child's standard input is /dev/null, so no build step can read
// the user's terminal; the rest is core's (argument vector, no shell, watched without a thread,
// ended past its time-out or when the awaiting coroutine is cancelled, always reaped).

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "orvane/core/child_process.h"

namespace orvane::builder {

// Throws std::system_error when the program cannot be started.
boost::asio::awaitable<core::ProcessResult> run_child(std::vector<std::string> argv, core::ProcessOptions options);

}  // namespace orvane::builder
