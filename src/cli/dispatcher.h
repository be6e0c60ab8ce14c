#pragma once
// Runs the one command of the process.

#include <boost/asio/awaitable.hpp>

#include "command_line.h"

namespace orvane::cli {

boost::asio::awaitable<void> run(Cli cli);

}  // namespace orvane::cli
