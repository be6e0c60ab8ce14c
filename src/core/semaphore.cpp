#include "orvane/core/semaphore.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

#include "permit_queue.h"

namespace orvane::core {

AsyncSemaphore::AsyncSemaphore(std::size_t permits)
    : queue_(std::make_shared<PermitQueue>(permits, std::numeric_limits<std::size_t>::max())) {}

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  if (queue_->try_take()) co_return Permit(queue_);
  PermitQueue* queue = queue_.get();
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [queue](auto handler) { queue->wait(std::move(handler)); }, boost::asio::use_awaitable);
  co_return Permit(queue_);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  if (!queue_->try_take()) return std::nullopt;
  return Permit(queue_);
}

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (queue_) queue_->give();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() {
  if (queue_) queue_->give();
}

}  // namespace orvane::core
