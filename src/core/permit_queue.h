#pragma once
// The waiting room under AsyncSemaphore and Notify: a count of free permits and a FIFO queue of
// suspended tasks. A permit that comes back goes to the oldest waiter, else it is kept (up to a
// cap). A waiter whose operation is cancelled leaves the queue without taking a permit.
// Thread-safe (one mutex, never held while a task resumes).

#include <boost/asio/append.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace orvane::core {

class PermitQueue : public std::enable_shared_from_this<PermitQueue> {
 public:
  PermitQueue(std::size_t permits, std::size_t cap) : available_(permits), cap_(cap) {}

  bool try_take();
  // Completes the handler (through its executor, never inline) once it holds a permit, or with
  // operation_aborted when its cancellation slot fires first.
  template <class Handler>
  void wait(Handler handler) {
    auto waiter = std::make_shared<WaiterFor<Handler>>(std::move(handler));
    waiter->slot = boost::asio::get_associated_cancellation_slot(waiter->handler);
    enqueue(std::move(waiter));
  }
  void give();

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume(boost::system::error_code ec) = 0;
    boost::asio::cancellation_slot slot;
    std::uint64_t key = 0;  // never reused, unlike an address, so a stale Cancel finds nothing
  };
  // Resumes through the handler's own executor, never inline: a permit given back inside one
  // task must not resume another on its stack.
  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    void resume(boost::system::error_code ec) override {
      boost::asio::post(boost::asio::append(std::move(handler), ec));
    }
    Handler handler;
  };
  struct Cancel;

  void enqueue(std::shared_ptr<Waiter> waiter);

  void cancel(std::uint64_t key);
  static void complete(std::shared_ptr<Waiter> waiter, boost::system::error_code ec);

  std::mutex mutex_;
  std::size_t available_;
  std::size_t cap_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::uint64_t next_key_ = 1;
};

// Takes a permit at once when one is free, else waits for one; cancellable.
boost::asio::awaitable<void> take_permit(std::shared_ptr<PermitQueue> queue);

}  // namespace orvane::core
