#pragma once
// Asks every metrics source about a service, averages the samples into one set of numbers,
// keeps that result for a short time per service and publishes it in four per-service gauges
// of the collector's own registry. Thread-safe; meant for one caller at a time.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/core/guarded.h"
#include "orvane/observability/metrics.h"
#include "orvane/scheduler/clock.h"
#include "orvane/scheduler/metrics_source.h"

namespace orvane::scheduler {

struct AggregatedMetrics {
  std::optional<double> rps;  // total of the samples that carry a rate; absent when none does
  double cpu_percent = 0;     // mean
  double memory_percent = 0;  // mean; a sample with a zero limit counts as 0
  std::uint64_t instance_count = 0;
  bool operator==(const AggregatedMetrics&) const = default;
};

// "orvane_service_cpu_percent", "orvane_service_memory_percent", "orvane_service_rps" and
// "orvane_service_instances", each with the one label "service".
struct ServiceGauges {
  std::shared_ptr<observability::GaugeFamily> cpu;
  std::shared_ptr<observability::GaugeFamily> memory;
  std::shared_ptr<observability::GaugeFamily> rps;
  std::shared_ptr<observability::GaugeFamily> instances;
};

class MetricsCollector {
 public:
  explicit MetricsCollector(std::chrono::nanoseconds cache_ttl, MonotonicClock clock = steady_clock());

  // Sources are asked in the order they were added; add them all before the first collect.
  void add_source(std::shared_ptr<MetricsSource> source);

  // A result younger than the cache time-to-live is returned again (setting no gauge);
  // otherwise every source is asked, a failing one skipped with a warning. Throws
  // SchedulerError(MetricsCollection) when no source gave a sample.
  boost::asio::awaitable<AggregatedMetrics> collect(std::string service);

  static AggregatedMetrics aggregate(const std::vector<MetricsSample>& samples);

  const ServiceGauges& gauges() const noexcept { return gauges_; }
  const std::shared_ptr<observability::Registry>& registry() const noexcept { return registry_; }

 private:
  using Clock = std::chrono::steady_clock;

  std::vector<std::shared_ptr<MetricsSource>> sources_;
  std::chrono::nanoseconds cache_ttl_;
  MonotonicClock clock_;
  core::Guarded<std::unordered_map<std::string, std::pair<AggregatedMetrics, Clock::time_point>>> cache_;
  std::shared_ptr<observability::Registry> registry_;
  ServiceGauges gauges_;
};

}  // namespace orvane::scheduler
