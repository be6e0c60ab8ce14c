#pragma once
// A pause of the calling task on its executor's timer; cancellable like any timer wait.

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace orvane::core {

boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration);

}  // namespace orvane::core
