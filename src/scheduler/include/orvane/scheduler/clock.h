#pragma once
// The monotonic clock the autoscaling code reads, injectable so tests can move time by hand.

#include <chrono>
#include <functional>

namespace orvane::scheduler {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline MonotonicClock steady_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace orvane::scheduler
