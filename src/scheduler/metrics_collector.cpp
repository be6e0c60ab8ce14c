/*
 * Gathers a service's metric samples from every registered source, averages them, publishes the
 * results as per-service gauges in its own registry and caches them per service. collect first
 * checks the cache using the time of the call. On a miss it asks each source in turn, logs and
 * skips any that throws, and fails with MetricsCollection only when no sample came back at all.
 * Fresh results set the gauges and replace the cache entry.
 */
#include "orvane/scheduler/metrics_collector.h"

#include "orvane/observability/log.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

namespace obs = orvane::observability;
constexpr std::string_view kTarget = "scheduler::metrics";

// The names and texts are fixed, so creating the family cannot fail short of a bug.
std::shared_ptr<obs::GaugeFamily> service_gauge(obs::Registry& registry, std::string name, std::string help) {
  // Each gauge has the single label "service", which the with_labels({service}) calls in collect
  // fill.
  auto family = std::make_shared<obs::GaugeFamily>(obs::MetricDesc{std::move(name), std::move(help), {"service"}, {}});
  try {
    registry.add(family);
  } catch (const std::exception&) {
    // Only hides the gauge from the registry; it is still set.
  }
  return family;
}

}  // namespace

MetricsCollector::MetricsCollector(std::chrono::nanoseconds cache_ttl, MonotonicClock clock)
    : cache_ttl_(cache_ttl), clock_(std::move(clock)), registry_(std::make_shared<obs::Registry>()) {
  gauges_.cpu = service_gauge(*registry_, "orvane_service_cpu_percent", "Average CPU usage percentage");
  gauges_.memory = service_gauge(*registry_, "orvane_service_memory_percent", "Average memory usage percentage");
  gauges_.rps = service_gauge(*registry_, "orvane_service_rps", "Requests per second");
  gauges_.instances = service_gauge(*registry_, "orvane_service_instances", "Number of service instances");
}

void MetricsCollector::add_source(std::shared_ptr<MetricsSource> source) { sources_.push_back(std::move(source)); }

AggregatedMetrics MetricsCollector::aggregate(const std::vector<MetricsSample>& samples) {
  AggregatedMetrics result;
  if (samples.empty()) return result;
  double cpu = 0;
  double memory = 0;
  for (const MetricsSample& sample : samples) {
    cpu += sample.cpu_percent;
    // A sample with a zero limit adds nothing to the memory sum but still counts in the divisor.
    // For example, 50% plus a zero-limit sample gives memory_percent 25.
    if (sample.memory_limit != 0) {
      memory += static_cast<double>(sample.memory_bytes) / static_cast<double>(sample.memory_limit) * 100.0;
    }
    // rps stays absent unless some sample reports it, and it is summed rather than averaged: 10
    // and 20 give 30.
    if (sample.rps) result.rps = result.rps.value_or(0) + *sample.rps;
  }
  const auto n = static_cast<double>(samples.size());
  result.cpu_percent = cpu / n;
  result.memory_percent = memory / n;
  result.instance_count = samples.size();
  return result;
}

boost::asio::awaitable<AggregatedMetrics> MetricsCollector::collect(std::string service) {
  const Clock::time_point asked = clock_();
  std::optional<AggregatedMetrics> cached = cache_.read([&](const auto& cache) -> std::optional<AggregatedMetrics> {
    const auto found = cache.find(service);
    // An entry is stale once its age reaches the TTL, so a zero TTL makes every lookup a miss.
    if (found == cache.end() || asked - found->second.second >= cache_ttl_) return std::nullopt;
    return found->second.first;
  });
  if (cached) {
    obs::debug(kTarget, "Returning cached metrics", {{"service", service}});
    co_return *cached;
  }

  std::vector<MetricsSample> merged;
  for (const std::shared_ptr<MetricsSource>& source : sources_) {
    // samples stays empty only when the source throws; failure then holds that exception's text
    // for the warning.
    std::optional<std::vector<MetricsSample>> samples;
    std::string failure;
    try {
      samples = co_await source->collect(service);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!samples) {
      obs::warn(kTarget, "Failed to collect metrics", {{"service", service}, {"source", source->name()}, {"error", failure}});
      continue;
    }
    obs::debug(kTarget, "Collected metrics", {{"service", service}, {"source", source->name()}, {"count", samples->size()}});
    merged.insert(merged.end(), samples->begin(), samples->end());
  }
  // Reached when every source failed or returned no samples.
  if (merged.empty()) {
    throw SchedulerError(SchedulerError::Kind::MetricsCollection, "No metrics available for service: " + service);
  }

  const AggregatedMetrics result = aggregate(merged);
  gauges_.cpu->with_labels({service}).set(result.cpu_percent);
  gauges_.memory->with_labels({service}).set(result.memory_percent);
  // Without rps, the service's rps gauge keeps whatever value it had before.
  if (result.rps) gauges_.rps->with_labels({service}).set(*result.rps);
  gauges_.instances->with_labels({service}).set(static_cast<double>(result.instance_count));
  // The stamp is taken after collecting, so the TTL counts from completion, not from the request.
  const Clock::time_point collected = clock_();
  cache_.write([&](auto& cache) { cache.insert_or_assign(service, std::pair{result, collected}); });
  co_return result;
}

}  // namespace orvane::scheduler
