#pragma once
// Shared state behind a read-write lock that is held only inside a plain (non-coroutine)
// callable, so it can never be held across a suspension point: copy what you need out, return,
// then await. Thread-safe; readers run side by side, a writer alone.

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace orvane::core {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The callable's result is returned by value, so no reference into the state outlives the lock.
  template <class F>
  std::decay_t<std::invoke_result_t<F, const T&>> read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::invoke(std::forward<F>(f), std::as_const(value_));
  }

  template <class F>
  std::decay_t<std::invoke_result_t<F, T&>> write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::invoke(std::forward<F>(f), value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace orvane::core
