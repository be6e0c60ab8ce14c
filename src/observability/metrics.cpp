/*
 * Validates metric descriptions and holds the live values behind counter, gauge and histogram
 * families, plus a registry that keeps each family under a distinct name. A family checks its
 * description once, when it is built, and throws on any flaw. After that, with_labels turns each
 * distinct tuple of label values into one lazily created series, under the family's mutex.
 * ObservabilityMetrics builds the process's fixed set of families and adds every one of them to
 * its own registry. init_metrics hands out one shared instance of that set.
 */
#include "orvane/observability/metrics.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "orvane/observability/log.h"

namespace orvane::observability {
namespace {

using Kind = ObservabilityError::Kind;

// The first character may be a letter, '_' or, when colons is set, ':'. Later characters may also
// be digits. So "http_2xx" passes, while "2xx" and "" fail.
bool valid_name(std::string_view name, bool colons) {
  const auto head = [colons](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (colons && c == ':');
  };
  const auto tail = [&head](char c) { return head(c) || std::isdigit(static_cast<unsigned char>(c)); };
  return !name.empty() && head(name.front()) && std::all_of(name.begin() + 1, name.end(), tail);
}

// Throws MetricsInit at the first flaw. It runs in the family constructor, so a bad description
// never yields a usable family.
void check_desc(const MetricDesc& desc, MetricKind kind) {
  if (!valid_name(desc.name, true)) throw ObservabilityError(Kind::MetricsInit, "invalid metric name: " + desc.name);
  if (desc.help.empty()) throw ObservabilityError(Kind::MetricsInit, "empty help text of metric " + desc.name);
  for (const std::string& label : desc.label_names) {
    if (!valid_name(label, false) || label.starts_with("__")) {
      throw ObservabilityError(Kind::MetricsInit, fmt::format("invalid label name of metric {}: {}", desc.name, label));
    }
    if (kind == MetricKind::Histogram && label == "le") {
      throw ObservabilityError(Kind::MetricsInit, "histogram label name le is reserved: " + desc.name);
    }
  }
  // Pairwise scan for duplicate label names, quadratic in their count; label lists are short.
  for (std::size_t i = 0; i < desc.label_names.size(); ++i) {
    if (std::find(desc.label_names.begin() + i + 1, desc.label_names.end(), desc.label_names[i]) !=
        desc.label_names.end()) {
      throw ObservabilityError(Kind::MetricsInit, fmt::format("repeated label name of metric {}: {}", desc.name,
                                                              desc.label_names[i]));
    }
  }
  if (kind == MetricKind::Histogram) {
    const auto& b = desc.bounds;
    // adjacent_find with greater_equal stops at the first pair that is not strictly rising, so
    // {0.1, 0.1} and {0.5, 0.2} both fail, and {0.1, 0.5, 1} passes.
    if (b.empty() || !std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); }) ||
        std::adjacent_find(b.begin(), b.end(), std::greater_equal<double>()) != b.end()) {
      throw ObservabilityError(Kind::MetricsInit,
                               "histogram buckets must be finite and strictly increasing: " + desc.name);
    }
  } else if (!desc.bounds.empty()) {
    throw ObservabilityError(Kind::MetricsInit, "only a histogram has buckets: " + desc.name);
  }
}

// A histogram needs its description's bounds to size its buckets; the other kinds are
// default-built.
template <class Value>
std::unique_ptr<Value> make_value(const MetricDesc& desc) {
  if constexpr (std::is_same_v<Value, Histogram>) {
    return std::make_unique<Histogram>(desc.bounds);
  } else {
    return std::make_unique<Value>();
  }
}

}  // namespace

std::string_view to_string(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter: return "counter";
    case MetricKind::Gauge: return "gauge";
    case MetricKind::Histogram: return "histogram";
  }
  // Reached only for a value outside the listed enumerators.
  return "gauge";
}

void Counter::inc(double amount) {
  assert(amount >= 0);
  // Relaxed order is enough: the counter publishes no other memory, and only the running total
  // matters.
  value_.fetch_add(amount, std::memory_order_relaxed);
}

// One slot per bound plus a final slot for values above the largest bound.
Histogram::Histogram(const std::vector<double>& bounds)
    : bounds_(bounds), counts_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds.size() + 1)) {}

void Histogram::observe(double value) {
  // lower_bound picks the first bound not below the value, so a value equal to a bound lands in
  // that bound's bucket. With bounds {0.1, 0.5, 1}, 0.5 goes to slot 1 and 2.0 goes to the
  // overflow slot 3. Slots are per bucket, not cumulative.
  const auto bucket = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  counts_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

// Each slot is loaded on its own. A reader racing observe() may see bucket totals that briefly
// disagree with count and sum.
std::vector<std::uint64_t> Histogram::bucket_counts() const {
  std::vector<std::uint64_t> counts(bounds_.size() + 1);
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = counts_[i].load(std::memory_order_relaxed);
  return counts;
}

template <class Value>
MetricFamily<Value>::MetricFamily(MetricDesc desc) : desc_(std::move(desc)) {
  check_desc(desc_, Value::kKind);
  // An unlabelled family gets its only series, under the empty key, at once. with_labels({}) then
  // returns that series.
  if (desc_.label_names.empty()) series_.emplace(std::vector<std::string>{}, make_value<Value>(desc_));
}

template <class Value>
Value& MetricFamily<Value>::with_labels(std::initializer_list<std::string_view> values) {
  // A wrong count is a caller error (Config), not a description error.
  if (values.size() != desc_.label_names.size()) {
    throw ObservabilityError(Kind::Config, fmt::format("metric {} takes {} label values, not {}", desc_.name,
                                                       desc_.label_names.size(), values.size()));
  }
  // The key is built before the lock is taken, keeping the critical section short.
  std::vector<std::string> key(values.begin(), values.end());
  std::scoped_lock lock(mutex_);
  auto& series = series_[std::move(key)];
  // operator[] inserts a null pointer for a new key, which is filled here. The value sits behind a
  // unique_ptr, so the returned reference stays valid when later insertions move map entries.
  if (!series) series = make_value<Value>(desc_);
  return *series;
}

template <class Value>
std::size_t MetricFamily<Value>::series_count() const {
  std::scoped_lock lock(mutex_);
  return series_.size();
}

// The member templates are defined in this file, so only these three kinds can be used elsewhere.
template class MetricFamily<Counter>;
template class MetricFamily<Gauge>;
template class MetricFamily<Histogram>;

void Registry::add(std::shared_ptr<const Collector> collector) {
  std::scoped_lock lock(mutex_);
  const std::string& name = collector->desc().name;
  // A linear scan under the lock. A second collector with an existing name throws, and the
  // registry is left unchanged.
  if (std::any_of(collectors_.begin(), collectors_.end(), [&](const auto& held) { return held->desc().name == name; })) {
    throw ObservabilityError(Kind::MetricsInit, "metric already registered: " + name);
  }
  collectors_.push_back(std::move(collector));
}

std::vector<std::shared_ptr<const Collector>> Registry::collectors() const {
  std::scoped_lock lock(mutex_);
  // Returns a copy, so callers iterate without holding the lock while other threads add.
  return collectors_;
}

ObservabilityMetrics::ObservabilityMetrics()
    : registry(std::make_shared<Registry>()),
      services_total(std::make_shared<GaugeFamily>(
          MetricDesc{"orvane_services_total", "Total number of registered services", {}, {}})),
      service_replicas(std::make_shared<GaugeFamily>(
          MetricDesc{"orvane_service_replicas", "Current replica count per service", {"service"}, {}})),
      service_health(std::make_shared<GaugeFamily>(
          MetricDesc{"orvane_service_health",
                     "Service health status (0=unknown, 1=healthy, 2=degraded, 3=unhealthy)",
                     {"service"},
                     {}})),
      scale_events_total(std::make_shared<CounterFamily>(
          MetricDesc{"orvane_scale_events_total", "Total scaling events", {"service", "direction"}, {}})),
      scale_up_total(
          std::make_shared<CounterFamily>(MetricDesc{"orvane_scale_up_total", "Total scale up events", {}, {}})),
      scale_down_total(
          std::make_shared<CounterFamily>(MetricDesc{"orvane_scale_down_total", "Total scale down events", {}, {}})),
      requests_total(std::make_shared<CounterFamily>(
          MetricDesc{"orvane_requests_total", "Total HTTP requests", {"method", "path", "status"}, {}})),
      request_duration_seconds(std::make_shared<HistogramFamily>(MetricDesc{
          "orvane_request_duration_seconds", "HTTP request duration in seconds", {"method", "path"},
          kRequestDurationBounds})),
      raft_is_leader(std::make_shared<GaugeFamily>(
          MetricDesc{"orvane_raft_is_leader", "Whether this node is the Raft leader (1) or not (0)", {}, {}})),
      raft_term(std::make_shared<GaugeFamily>(MetricDesc{"orvane_raft_term", "Current Raft term", {}, {}})),
      raft_commit_index(
          std::make_shared<GaugeFamily>(MetricDesc{"orvane_raft_commit_index", "Current Raft commit index", {}, {}})),
      uptime_seconds(std::make_shared<GaugeFamily>(
          MetricDesc{"orvane_uptime_seconds", "Time since the service started in seconds", {}, {}})) {
  const std::shared_ptr<const Collector> all[] = {
      services_total, service_replicas, service_health, scale_events_total,       scale_up_total, scale_down_total,
      requests_total, request_duration_seconds,          raft_is_leader, raft_term, raft_commit_index, uptime_seconds,
  };
  // Registration happens in the constructor, so any name clash among these families throws here.
  for (const auto& collector : all) registry->add(collector);
}

// Every call returns the same object, whatever config it is given. The config only chooses whether
// the disabled notice is logged.
ObservabilityMetrics& init_metrics(const MetricsConfig& config) {
  if (!config.enabled) info("observability::metrics", "Metrics disabled by configuration");
  // A creation that throws is tried again by the next call.
  static ObservabilityMetrics metrics;
  return metrics;
}

}  // namespace orvane::observability
