#pragma once
// A one-permit notification between tasks: notify_one() wakes the task waiting in notified(),
// or, when none is waiting, leaves one permit that the next notified() takes at once. Further
// notifications while a permit is pending are merged into it. Thread-safe.

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace orvane::core {

class PermitQueue;

class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Not asynchronous; may be called from any thread or from outside the asynchronous runtime.
  void notify_one();
  // Cancellable, so it can be raced against a timer; a cancelled wait leaves the permit alone.
  boost::asio::awaitable<void> notified();

 private:
  std::shared_ptr<PermitQueue> queue_;
};

}  // namespace orvane::core
