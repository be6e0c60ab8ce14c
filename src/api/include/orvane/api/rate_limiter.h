#pragma once
// The server-wide request limiter (GCRA): `burst` requests at once, then one per emission
// interval. One atomic word of state, updated by compare-and-swap; check() takes no lock and
// allocates nothing, so every connection may call it at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "orvane/api/config.h"

namespace orvane::api {

class RateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A rate or burst of 0 is read as the default (100, 50). The clock is read once now, as the
  // start, and once per check.
  explicit RateLimiter(const RateLimitConfig& config, Clock clock = &std::chrono::steady_clock::now);

  // True when the request conforms and is counted; a refused request uses up nothing.
  bool check();

  std::uint64_t emission_interval_ns() const noexcept { return interval_ns_; }
  std::uint64_t tolerance_ns() const noexcept { return tolerance_ns_; }

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t interval_ns_;
  std::uint64_t tolerance_ns_;
  // Theoretical arrival time of the next request, in ns since start_; 0: none admitted yet.
  std::atomic<std::uint64_t> tat_{0};
};

}  // namespace orvane::api
