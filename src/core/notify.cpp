#include "orvane/core/notify.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "permit_queue.h"

namespace orvane::core {

Notify::Notify() : queue_(std::make_shared<PermitQueue>(0, 1)) {}

void Notify::notify_one() { queue_->give(); }

boost::asio::awaitable<void> Notify::notified() {
  if (queue_->try_take()) co_return;
  PermitQueue* queue = queue_.get();
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [queue](auto handler) { queue->wait(std::move(handler)); }, boost::asio::use_awaitable);
}

}  // namespace orvane::core
