/*
 * Notify is a PermitQueue that starts with no permit and is capped at one, so repeated
 * notifications merge into one.
 */
#include "orvane/core/notify.h"

#include "permit_queue.h"

namespace orvane::core {

Notify::Notify() : queue_(std::make_shared<PermitQueue>(0, 1)) {}

void Notify::notify_one() { queue_->give(); }

boost::asio::awaitable<void> Notify::notified() { return take_permit(queue_); }

}  // namespace orvane::core
