#pragma once
// Runs the one command of the process.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "command_line.h"

namespace orvane::cli {

// `blocking` is the process's pool for blocking work.
boost::asio::awaitable<void> run(Cli cli, boost::asio::thread_pool::executor_type blocking);

}  // namespace orvane::cli
