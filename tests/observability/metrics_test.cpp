/*
 * Tests the metrics layer. ObservabilityMetrics registers twelve named collectors in a Registry in
 * a fixed order. A Registry refuses a second collector with a name it already holds, and metric
 * families check their descriptions when constructed. Each family keeps one series per label
 * combination, created on first use by with_labels. init_metrics hands out one object per process,
 * while an ObservabilityMetrics built directly gets a registry of its own. A histogram counts each
 * observation in the first bucket whose bound holds it.
 */
#include "orvane/observability/metrics.h"

#include <gtest/gtest.h>

namespace orvane::observability {
namespace {

// The expected table is in registration order, so index i of the collectors is compared with row
// i.
TEST(ObservabilityMetrics, RegistersTheTwelveMetricsInOrder) {
  const struct {
    std::string_view name;
    MetricKind kind;
    std::vector<std::string> labels;
    std::string_view help;
  } expected[] = {
      {"orvane_services_total", MetricKind::Gauge, {}, "Total number of registered services"},
      {"orvane_service_replicas", MetricKind::Gauge, {"service"}, "Current replica count per service"},
      {"orvane_service_health", MetricKind::Gauge, {"service"},
       "Service health status (0=unknown, 1=healthy, 2=degraded, 3=unhealthy)"},
      {"orvane_scale_events_total", MetricKind::Counter, {"service", "direction"}, "Total scaling events"},
      {"orvane_scale_up_total", MetricKind::Counter, {}, "Total scale up events"},
      {"orvane_scale_down_total", MetricKind::Counter, {}, "Total scale down events"},
      {"orvane_requests_total", MetricKind::Counter, {"method", "path", "status"}, "Total HTTP requests"},
      {"orvane_request_duration_seconds", MetricKind::Histogram, {"method", "path"}, "HTTP request duration in seconds"},
      {"orvane_raft_is_leader", MetricKind::Gauge, {}, "Whether this node is the Raft leader (1) or not (0)"},
      {"orvane_raft_term", MetricKind::Gauge, {}, "Current Raft term"},
      {"orvane_raft_commit_index", MetricKind::Gauge, {}, "Current Raft commit index"},
      {"orvane_uptime_seconds", MetricKind::Gauge, {}, "Time since the service started in seconds"},
  };
  const ObservabilityMetrics metrics;
  const auto collectors = metrics.registry->collectors();
  // The sizes are checked first so the loop cannot index past the end of expected.
  ASSERT_EQ(collectors.size(), std::size(expected));
  for (std::size_t i = 0; i < collectors.size(); ++i) {
    const auto& want = expected[i];
    SCOPED_TRACE(want.name);
    const Collector& got = *collectors[i];
    EXPECT_EQ(got.desc().name, want.name);
    EXPECT_EQ(got.kind(), want.kind);
    EXPECT_EQ(got.desc().label_names, want.labels);
    EXPECT_EQ(got.desc().help, want.help);
    // Unlabelled metrics have their one series at zero; families start without combinations.
    EXPECT_EQ(got.series_count(), want.labels.empty() ? 1u : 0u);
    // Only the histogram carries these twelve bounds. Gauges and counters must have none.
    const std::vector<double> histogram_bounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    EXPECT_EQ(got.desc().bounds, want.kind == MetricKind::Histogram ? histogram_bounds : std::vector<double>());
  }
  EXPECT_EQ(metrics.services_total->with_labels({}).value(), 0);
  EXPECT_EQ(metrics.scale_up_total->with_labels({}).value(), 0);
  // The registry holds the very object stored in request_duration_seconds, so updates through that
  // field show up in the registry.
  EXPECT_EQ(collectors[7].get(), metrics.request_duration_seconds.get());
}

TEST(InitMetrics, CreatesOneObjectPerProcess) {
  ObservabilityMetrics& first = init_metrics(MetricsConfig{});
  // The object already exists, so this call ignores its config, including enabled = false, and
  // returns the same reference.
  ObservabilityMetrics& second = init_metrics(MetricsConfig{.enabled = false});
  EXPECT_EQ(&first, &second);
  // Building one directly gives a fresh registry that still holds all twelve collectors.
  const ObservabilityMetrics independent;
  EXPECT_NE(independent.registry.get(), first.registry.get());
  EXPECT_EQ(independent.registry->collectors().size(), 12u);
}

TEST(Registry, RefusesADuplicateNameButOtherRegistriesTakeIt) {
  const auto gauge = [] {
    // Each call builds a new family, so the second add is refused for its name, not because it is
    // the same object.
    return std::make_shared<GaugeFamily>(MetricDesc{"orvane_service_cpu", "CPU per service", {"service"}, {}});
  };
  Registry registry;
  registry.add(gauge());
  try {
    registry.add(gauge());
    ADD_FAILURE() << "duplicate accepted";
  } catch (const ObservabilityError& e) {
    EXPECT_EQ(e.kind(), ObservabilityError::Kind::MetricsInit);
    EXPECT_STREQ(e.what(), "Failed to initialize metrics: metric already registered: orvane_service_cpu");
  }
  // The refused add must leave exactly one collector behind.
  EXPECT_EQ(registry.collectors().size(), 1u);
  Registry other;
  EXPECT_NO_THROW(other.add(gauge()));
}

TEST(MetricFamily, RefusesInvalidDescriptions) {
  const struct {
    MetricDesc desc;
    bool histogram;
  } cases[] = {
      {{"1starts_with_digit", "help", {}, {}}, false},
      {{"has-dash", "help", {}, {}}, false},
      {{"", "help", {}, {}}, false},
      {{"no_help", "", {}, {}}, false},
      {{"bad_label", "help", {"__reserved"}, {}}, false},
      {{"bad_label", "help", {"a:b"}, {}}, false},
      {{"repeated", "help", {"service", "service"}, {}}, false},
      {{"gauge_with_buckets", "help", {}, {1}}, false},
      {{"no_buckets", "help", {}, {}}, true},
      {{"unordered", "help", {}, {1, 1}}, true},
      {{"le_label", "help", {"le"}, {1}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc.name);
    // make only constructs the family, so any exception comes from the constructor, and it must be
    // of kind MetricsInit.
    const auto make = [&] {
      if (c.histogram) {
        HistogramFamily family(c.desc);
      } else {
        GaugeFamily family(c.desc);
      }
    };
    try {
      make();
      ADD_FAILURE() << "accepted";
    } catch (const ObservabilityError& e) {
      EXPECT_EQ(e.kind(), ObservabilityError::Kind::MetricsInit);
    }
  }
}

TEST(MetricFamily, KeepsOneSeriesPerLabelCombination) {
  // Each label value gets its own series on first use. web is set to 3 and then moved by -1 to 2,
  // while db starts from 0 and is moved by 1 to 1.
  GaugeFamily replicas({"replicas", "help", {"service"}, {}});
  replicas.with_labels({"web"}).set(3);
  replicas.with_labels({"db"}).add(1);
  replicas.with_labels({"web"}).add(-1);
  EXPECT_EQ(replicas.with_labels({"web"}).value(), 2);
  EXPECT_EQ(replicas.with_labels({"db"}).value(), 1);
  EXPECT_EQ(replicas.series_count(), 2u);
  // A label list whose length differs from the family's label names throws, whether it is too
  // short or too long.
  EXPECT_THROW(replicas.with_labels({}), ObservabilityError);
  EXPECT_THROW(replicas.with_labels({"web", "extra"}), ObservabilityError);
}

TEST(Histogram, CountsEachValueInTheFirstBucketThatHoldsIt) {
  // Bounds {1, 2} give three buckets: up to 1, up to 2, and everything above 2.
  HistogramFamily durations({"durations", "help", {}, {1, 2}});
  Histogram& histogram = durations.with_labels({});
  // 0.5 and 1.0 fall in the first bucket because a bound is inclusive, 1.5 falls in the second,
  // and 3.0 in the last. That gives counts {2, 1, 1}, a total of 4 and a sum of 6.0.
  for (double value : {0.5, 1.0, 1.5, 3.0}) histogram.observe(value);
  EXPECT_EQ(histogram.bucket_counts(), (std::vector<std::uint64_t>{2, 1, 1}));
  EXPECT_EQ(histogram.count(), 4u);
  EXPECT_EQ(histogram.sum(), 6.0);
}

}  // namespace
}  // namespace orvane::observability
