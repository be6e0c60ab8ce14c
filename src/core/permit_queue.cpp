/*
 * try_take and enqueue take a free permit only while nobody is queued, which keeps arrival order.
 * give hands a returned permit straight to the oldest waiter, or else adds it to the count up to
 * the cap. cancel removes a waiter by its key and aborts it. Each completion goes through complete
 * after the mutex is released. take_permit tries the fast path first and only then waits.
 */
#include "permit_queue.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace orvane::core {

struct PermitQueue::Cancel {
  std::weak_ptr<PermitQueue> queue;
  std::uint64_t key;

  // Any terminal, partial or total request removes the waiter; through the weak pointer, a Cancel
  // that fires after the queue is gone does nothing.
  void operator()(boost::asio::cancellation_type_t type) const {
    using boost::asio::cancellation_type;
    if (!(type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total))) return;
    if (std::shared_ptr<PermitQueue> q = queue.lock()) q->cancel(key);
  }
};

bool PermitQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (available_ == 0 || !waiters_.empty()) return false;
  --available_;
  return true;
}

void PermitQueue::enqueue(std::shared_ptr<Waiter> waiter) {
  {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiters_.empty()) {
      waiter->key = next_key_++;
      // The Cancel is installed under the lock, at the moment the waiter is queued, so a
      // cancellation that fires at once finds it by key.
      if (waiter->slot.is_connected()) waiter->slot.emplace<Cancel>(Cancel{weak_from_this(), waiter->key});
      waiters_.push_back(std::move(waiter));
      return;
    }
    --available_;
  }
  complete(std::move(waiter), {});
}

void PermitQueue::give() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      // The cap bounds the stored permits: with Notify's cap of 1, two gives with nobody waiting
      // still leave one permit.
      available_ = std::min(available_ + 1, cap_);
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  complete(std::move(next), {});
}

void PermitQueue::cancel(std::uint64_t key) {
  std::shared_ptr<Waiter> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(waiters_.begin(), waiters_.end(), [key](const auto& w) { return w->key == key; });
    if (found == waiters_.end()) return;  // already granted: its permit comes back with it
    gone = std::move(*found);
    waiters_.erase(found);
  }
  complete(std::move(gone), boost::asio::error::operation_aborted);
}

void PermitQueue::complete(std::shared_ptr<Waiter> waiter, boost::system::error_code ec) {
  // A cancelled waiter's slot is left alone: clearing it would destroy the running Cancel.
  if (!ec && waiter->slot.is_connected()) waiter->slot.clear();
  waiter->resume(ec);
}

boost::asio::awaitable<void> take_permit(std::shared_ptr<PermitQueue> queue) {
  if (queue->try_take()) co_return;
  PermitQueue* waiting = queue.get();  // kept alive by this frame
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [waiting](auto handler) { waiting->wait(std::move(handler)); }, boost::asio::use_awaitable);
}

}  // namespace orvane::core
