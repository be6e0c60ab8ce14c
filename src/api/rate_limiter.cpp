/*
 * Admits or refuses requests lock-free with the generic cell rate algorithm. A theoretical arrival
 * time moves forward one interval per admitted request, and a request that arrives earlier than
 * that time minus the burst tolerance is refused.
 */
#include "orvane/api/rate_limiter.h"

#include <algorithm>

namespace orvane::api {

RateLimiter::RateLimiter(const RateLimitConfig& config, Clock clock)
    : clock_(std::move(clock)), start_(clock_()) {
  // Zero settings fall back to 100 per second and a burst of 50. For example, 100/s gives an
  // interval of 10,000,000 ns and a tolerance of 490,000,000 ns, so 50 requests arriving at once
  // pass and the 51st is refused.
  const std::uint64_t rate = config.requests_per_second == 0 ? 100 : config.requests_per_second;
  const std::uint64_t burst = config.burst == 0 ? 50 : config.burst;
  interval_ns_ = std::max<std::uint64_t>(1, 1'000'000'000 / rate);
  tolerance_ns_ = interval_ns_ * (burst - 1);
}

bool RateLimiter::check() {
  const auto elapsed = clock_() - start_;
  const std::uint64_t now =
      elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::nanoseconds(elapsed).count());
  std::uint64_t tat = tat_.load(std::memory_order_acquire);
  while (true) {
    std::uint64_t next;
    // Zero means that no request has been admitted yet, so the first one always passes.
    if (tat == 0) {
      next = now + interval_ns_;
    } else {
      const std::uint64_t earliest = tat > tolerance_ns_ ? tat - tolerance_ns_ : 0;
      if (now < earliest) return false;
      next = std::max(tat, now) + interval_ns_;
    }
    // On failure `tat` holds the value another request stored; decide again against it.
    if (tat_.compare_exchange_weak(tat, next, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
  }
}

}  // namespace orvane::api
