#pragma once
// A small metrics registry in the Prometheus data model (counters, gauges, histograms, each a
// family of series keyed by label values), and the process's own twelve metrics.
// Thread-safe: values are atomic; families and registries guard their maps with a mutex.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/observability/observability.h"

namespace orvane::observability {

enum class MetricKind : std::uint8_t { Counter, Gauge, Histogram };
std::string_view to_string(MetricKind kind);

class Counter {
 public:
  static constexpr MetricKind kKind = MetricKind::Counter;
  // Only up: a negative amount is a caller's bug.
  void inc(double amount = 1);
  double value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

class Gauge {
 public:
  static constexpr MetricKind kKind = MetricKind::Gauge;
  void set(double value) noexcept { value_.store(value, std::memory_order_relaxed); }
  void add(double amount) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
  double value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

class Histogram {
 public:
  static constexpr MetricKind kKind = MetricKind::Histogram;
  explicit Histogram(const std::vector<double>& bounds);
  void observe(double value);
  // Per bucket, not cumulative; one more than the bounds, the last for values past them all.
  std::vector<std::uint64_t> bucket_counts() const;
  std::uint64_t count() const noexcept { return count_.load(std::memory_order_relaxed); }
  double sum() const noexcept { return sum_.load(std::memory_order_relaxed); }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<double> sum_{0};
};

// Histograms use bounds; the other kinds leave them empty.
struct MetricDesc {
  std::string name;
  std::string help;
  std::vector<std::string> label_names;
  std::vector<double> bounds;
};

// What the registry keeps of any family.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual const MetricDesc& desc() const = 0;
  virtual MetricKind kind() const = 0;
  // Label combinations in use; a family without label names always has its one series.
  virtual std::size_t series_count() const = 0;
};

template <class Value>
class MetricFamily final : public Collector {
 public:
  // Throws ObservabilityError(MetricsInit) for an invalid name, label name, help text or
  // bucket list.
  explicit MetricFamily(MetricDesc desc);

  // The series of these label values (one per label name, in their order), created at first
  // use; the reference lives as long as the family. Throws ObservabilityError(Config) for a
  // wrong number of values.
  Value& with_labels(std::initializer_list<std::string_view> values);

  const MetricDesc& desc() const override { return desc_; }
  MetricKind kind() const override { return Value::kKind; }
  std::size_t series_count() const override;

 private:
  MetricDesc desc_;
  mutable std::mutex mutex_;
  std::map<std::vector<std::string>, std::unique_ptr<Value>> series_;
};

extern template class MetricFamily<Counter>;
extern template class MetricFamily<Gauge>;
extern template class MetricFamily<Histogram>;

using CounterFamily = MetricFamily<Counter>;
using GaugeFamily = MetricFamily<Gauge>;
using HistogramFamily = MetricFamily<Histogram>;

class Registry {
 public:
  // Throws ObservabilityError(MetricsInit) when a metric of that name is registered already.
  void add(std::shared_ptr<const Collector> collector);
  // In registration order.
  std::vector<std::shared_ptr<const Collector>> collectors() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
};

// The bounds of orvane_request_duration_seconds, in seconds.
inline const std::vector<double> kRequestDurationBounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                           0.25,  0.5,   1,    2.5,   5,    10};

// The process's metrics; nothing updates them yet. Unlabelled metrics are families without
// label names: with_labels({}).
struct ObservabilityMetrics {
  // A new registry with the twelve metrics registered. Throws ObservabilityError(MetricsInit).
  ObservabilityMetrics();

  std::shared_ptr<Registry> registry;
  std::shared_ptr<GaugeFamily> services_total;
  std::shared_ptr<GaugeFamily> service_replicas;
  std::shared_ptr<GaugeFamily> service_health;
  std::shared_ptr<CounterFamily> scale_events_total;
  std::shared_ptr<CounterFamily> scale_up_total;
  std::shared_ptr<CounterFamily> scale_down_total;
  std::shared_ptr<CounterFamily> requests_total;
  std::shared_ptr<HistogramFamily> request_duration_seconds;
  std::shared_ptr<GaugeFamily> raft_is_leader;
  std::shared_ptr<GaugeFamily> raft_term;
  std::shared_ptr<GaugeFamily> raft_commit_index;
  std::shared_ptr<GaugeFamily> uptime_seconds;
};

// The process-wide metrics, created at the first call; every call returns the same object.
// With config.enabled false it logs "Metrics disabled by configuration" and still creates them.
ObservabilityMetrics& init_metrics(const MetricsConfig& config);

}  // namespace orvane::observability
