/*
 * Drives the limiter with a hand-set clock to check its admission rule. With the default
 * configuration, 50 checks pass at once and after that one passes per 10 ms, and refused checks
 * leave the schedule unchanged. The interval and tolerance follow from the configured rate and
 * burst. One test also shares one limiter among eight threads while the clock stays frozen.
 */
#include "orvane/api/rate_limiter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvane::api {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand; the limiter reads it at construction (t0) and per check.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::steady_clock::duration(1'000'000'000'000)};
  // The lambda holds this, so the clock must outlive the limiter; each test declares the clock
  // first, so it is destroyed last.
  RateLimiter::Clock function() {
    return [this] { return now; };
  }
};

int admitted(RateLimiter& limiter, int attempts) {
  int count = 0;
  for (int i = 0; i < attempts; ++i) count += limiter.check() ? 1 : 0;
  return count;
}

// 5 ms is half of the 10 ms interval, so the 51st check stays refused until a full interval has
// passed, and then exactly one more passes.
TEST(RateLimiter, BurstThenOnePerInterval) {
  ManualClock clock;
  RateLimiter limiter(RateLimitConfig{}, clock.function());
  EXPECT_EQ(admitted(limiter, 50), 50);
  EXPECT_FALSE(limiter.check());  // the 51st at t0
  clock.now += 5ms;
  EXPECT_FALSE(limiter.check());
  clock.now += 5ms;  // t0 + 10 ms: one emission interval later
  EXPECT_TRUE(limiter.check());
  EXPECT_FALSE(limiter.check());
}

TEST(RateLimiter, SilenceRestoresTheBurst) {
  ManualClock clock;
  RateLimiter limiter(RateLimitConfig{}, clock.function());
  EXPECT_EQ(admitted(limiter, 60), 50);
  // 500 ms is 50 intervals of 10 ms, enough to pay back the whole burst of 50.
  clock.now += 500ms;
  EXPECT_EQ(admitted(limiter, 60), 50);
}

TEST(RateLimiter, RefusalsUseUpNothing) {
  ManualClock clock;
  RateLimiter limiter(RateLimitConfig{}, clock.function());
  // 950 refusals push nothing forward: one interval after the burst, the next check passes just as
  // it would after exactly 50 attempts.
  EXPECT_EQ(admitted(limiter, 1000), 50);
  clock.now += 10ms;
  EXPECT_TRUE(limiter.check());
}

// In every row the tolerance is (burst − 1) × interval: 49 × 10 ms = 490 ms for the defaults, 0 ×
// 1 s = 0 for a burst of one, and 2 × 1 ns = 2 for the fastest rate.
TEST(RateLimiter, IntervalAndToleranceFromTheConfiguration) {
  const struct {
    RateLimitConfig config;
    std::uint64_t interval;
    std::uint64_t tolerance;
  } cases[] = {
      {{100, 50, true}, 10'000'000, 490'000'000},
      {{0, 0, true}, 10'000'000, 490'000'000},  // zeros read as the defaults
      {{1, 1, true}, 1'000'000'000, 0},
      {{4'000'000'000u, 3, true}, 1, 2},  // faster than 1 per ns still gets 1 ns
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.requests_per_second);
    const RateLimiter limiter(c.config);
    EXPECT_EQ(limiter.emission_interval_ns(), c.interval);
    EXPECT_EQ(limiter.tolerance_ns(), c.tolerance);
  }
}

// A burst of 1 gives a tolerance of 0, so a second check is refused at 9 ms and admitted at
// exactly 10 ms.
TEST(RateLimiter, BurstOfOneRefusesTheSecondWithinAnInterval) {
  ManualClock clock;
  RateLimiter limiter(RateLimitConfig{100, 1, true}, clock.function());
  EXPECT_TRUE(limiter.check());
  clock.now += 9ms;
  EXPECT_FALSE(limiter.check());
  clock.now += 1ms;
  EXPECT_TRUE(limiter.check());
}

TEST(RateLimiter, ConcurrentCallersShareOneAllowance) {
  ManualClock clock;  // frozen: exactly the burst may pass, however the threads interleave
  RateLimiter limiter(RateLimitConfig{}, clock.function());
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // 8 threads × 200 checks make 1600 attempts, of which only the 50 of the burst may be
      // admitted.
      for (int i = 0; i < 200; ++i) passed += limiter.check() ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(passed.load(), 50);
}

}  // namespace
}  // namespace orvane::api
