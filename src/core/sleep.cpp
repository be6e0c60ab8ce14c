/*
 * Waits on a steady timer built on the calling coroutine's own executor; a cancelled wait surfaces
 * as the exception use_awaitable throws.
 */
#include "orvane/core/sleep.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core {

boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace orvane::core
