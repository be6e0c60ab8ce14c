/*
 * Tests MetricsCollector in two parts. The static aggregate() is checked over per-replica samples.
 * A collector with a 5 s time-to-live and a settable clock is checked to cache each service's
 * result, publish it in gauges labelled by service, and fail when no source gives samples. The
 * fixture's single replica uses 30 of 100 bytes on 2 CPUs.
 */
#include "orvane/scheduler/metrics_collector.h"

#include <gtest/gtest.h>

#include <limits>

#include "metrics_fakes.h"
#include "orvane/core/async_runtime.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

using namespace std::chrono_literals;
using testing::CgroupDir;
using testing::FakeContainers;

MetricsSample sample(double cpu, std::uint64_t bytes, std::uint64_t limit, std::optional<double> rps = std::nullopt) {
  return MetricsSample{rps, {}, cpu, bytes, limit};
}

// Rates are summed only over samples that have one (10 + 20 = 30). CPU is the plain mean, (10 + 30
// + 20) / 3 = 20. Memory is the mean of each sample's bytes / limit * 100. An empty list gives no
// rate and zeros.
TEST(Aggregate, AveragesCpuAndMemoryAndTotalsTheRate) {
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(MetricsCollector::aggregate({}), (AggregatedMetrics{std::nullopt, 0, 0, 0}));

  const AggregatedMetrics mixed =
      MetricsCollector::aggregate({sample(10, 50, 100, 10.0), sample(30, 5, 0), sample(20, 25, 100, 20.0)});
  EXPECT_EQ(mixed.rps, 30.0);
  EXPECT_DOUBLE_EQ(mixed.cpu_percent, 20);
  EXPECT_DOUBLE_EQ(mixed.memory_percent, 25);  // (50 + 0 + 25) / 3: a zero limit counts as 0
  EXPECT_EQ(mixed.instance_count, 3u);

  // An unlimited limit is still the divisor: 2^30 / 2^64 * 100 is about 5.8e-9.
  const AggregatedMetrics unlimited = MetricsCollector::aggregate({sample(0, 1ull << 30, kUnlimited)});
  EXPECT_FALSE(unlimited.rps);
  EXPECT_NEAR(unlimited.memory_percent, 5.8e-9, 1e-10);
}

class Collector : public ::testing::Test {
 protected:
  Collector() {
    containers_->services["web"] = {{"web", 1}};
    set_usage(0, 0s);
    collector_.add_source(std::make_shared<CgroupsMetricsSource>(containers_, containers_, cgroup_.path()));
  }
  void set_usage(std::uint64_t usec, std::chrono::nanoseconds at) {
    containers_->usage["web-1"] = {usec, 30, 100, start_ + at};
  }
  AggregatedMetrics collect(std::string service) { return rt_.block_on(collector_.collect(std::move(service))); }
  double gauge(const std::shared_ptr<observability::GaugeFamily>& family) {
    return family->with_labels({"web"}).value();
  }

  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point{} + 1h;
  // Must be declared after start_, which initialises it; the collector's clock lambda shares this
  // pointer, so advancing *now_ moves the collector's time.
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ = std::make_shared<std::chrono::steady_clock::time_point>(start_);
  core::AsyncRuntime rt_{1};
  CgroupDir cgroup_{{{"cpuset.cpus.effective", "0-1\n"}}};
  std::shared_ptr<FakeContainers> containers_ = std::make_shared<FakeContainers>();
  MetricsCollector collector_{5s, [now = now_] { return *now; }};
};

// The first collect sets the baseline; 10,000,000 µs in 10 s is one busy CPU of two, 50%.
TEST_F(Collector, PublishesFreshResultsInTheGauges) {
  collect("web");
  set_usage(10'000'000, 10s);
  *now_ += 10s;
  const AggregatedMetrics fresh = collect("web");
  EXPECT_DOUBLE_EQ(fresh.cpu_percent, 50);  // one of two CPUs
  EXPECT_DOUBLE_EQ(fresh.memory_percent, 30);
  EXPECT_DOUBLE_EQ(gauge(collector_.gauges().cpu), 50);
  EXPECT_DOUBLE_EQ(gauge(collector_.gauges().memory), 30);
  EXPECT_DOUBLE_EQ(gauge(collector_.gauges().instances), 1);
  EXPECT_EQ(collector_.gauges().rps->series_count(), 0u);  // the cgroups source gives no rate

  std::vector<std::string> names;
  for (const auto& family : collector_.registry()->collectors()) names.push_back(family->desc().name);
  EXPECT_EQ(names, (std::vector<std::string>{"orvane_service_cpu_percent", "orvane_service_memory_percent",
                                             "orvane_service_rps", "orvane_service_instances"}));
}

// At 4999 ms the cached result comes back and the gauges are not updated, though usage changed. At
// 5 s the source rereads: 20,000,000 µs in 10 s on 2 CPUs is 100%, timed by the reading's own
// timestamp, not the collector clock.
TEST_F(Collector, ServesACachedResultForLessThanItsTimeToLive) {
  const AggregatedMetrics first = collect("web");
  set_usage(20'000'000, 10s);
  *now_ += 4999ms;
  EXPECT_EQ(collect("web"), first);
  EXPECT_DOUBLE_EQ(gauge(collector_.gauges().cpu), 0);
  *now_ += 1ms;  // exactly the time-to-live old: collected afresh
  EXPECT_DOUBLE_EQ(collect("web").cpu_percent, 100);
}

// The source's own error for a service without containers is replaced by the collector's message.
TEST_F(Collector, FailsWhenNoSourceDelivers) {
  try {
    collect("ghost");
    ADD_FAILURE() << "no error";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.kind(), SchedulerError::Kind::MetricsCollection);
    EXPECT_STREQ(e.what(), "Metrics collection failed: No metrics available for service: ghost");
  }
}

}  // namespace
}  // namespace orvane::scheduler
