#pragma once
// A counting semaphore for coroutines: waiting suspends the task, never a thread, and waiters
// are served strictly in arrival order (a released permit goes to the oldest waiter, so a newly
// arriving task cannot overtake one that is queued). Thread-safe.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace orvane::core {

class PermitQueue;

class AsyncSemaphore {
 public:
  // Gives its permit back when destroyed; it may outlive the semaphore.
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<PermitQueue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<PermitQueue> queue_;
  };

  explicit AsyncSemaphore(std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Suspends until a permit is free. Cancellable (for example by a timer raced against it); a
  // cancelled wait takes no permit.
  boost::asio::awaitable<Permit> acquire();
  // A permit when one is free and nobody is queued, else nothing.
  std::optional<Permit> try_acquire();

 private:
  std::shared_ptr<PermitQueue> queue_;
};

}  // namespace orvane::core
