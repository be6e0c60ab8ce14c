/*
 * AsyncSemaphore is a PermitQueue with no practical cap. Each Permit shares ownership of the queue
 * and gives its permit back when destroyed or move-assigned over.
 */
#include "orvane/core/semaphore.h"

#include <limits>

#include "permit_queue.h"

namespace orvane::core {

AsyncSemaphore::AsyncSemaphore(std::size_t permits)
    : queue_(std::make_shared<PermitQueue>(permits, std::numeric_limits<std::size_t>::max())) {}

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  co_await take_permit(queue_);
  co_return Permit(queue_);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  if (!queue_->try_take()) return std::nullopt;
  return Permit(queue_);
}

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // The permit this object held goes back before it takes over the other's, so none is lost or
    // counted twice.
    if (queue_) queue_->give();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() {
  if (queue_) queue_->give();
}

}  // namespace orvane::core
