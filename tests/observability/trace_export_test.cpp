// The export pipeline against a real gRPC collector on loopback: the sampler, the exporter's
// settings, the batch processor and the spans of a subscriber as they arrive.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "batch_processor.h"
#include "files.h"
#include "http_client.h"
#include "ports.h"
#include "orvane/observability/subscriber.h"
#include "otlp_collector.h"
#include "otlp_exporter.h"
#include "sampler.h"
#include "span_ring.h"
#include "tracer_provider.h"
#include "wait.h"

namespace orvane::observability {
namespace {

using namespace std::chrono_literals;
using orvane::testing::OtlpCollector;
namespace otlp = opentelemetry::proto;

using Variables = std::map<std::string, std::string>;

Environment environment_of(const Variables& variables) {
  return [variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const ObservabilityError& e) {
    EXPECT_EQ(e.kind(), ObservabilityError::Kind::TracingInit);
    return e.what();
  }
  return "no error";
}

std::vector<TraceId> random_trace_ids(std::size_t count) {
  std::mt19937_64 generator(42);
  std::vector<TraceId> ids(count);
  for (TraceId& id : ids) {
    for (std::uint8_t& byte : id) byte = static_cast<std::uint8_t>(generator());
  }
  return ids;
}

double sampled_share(const Sampler& sampler, const std::vector<TraceId>& ids) {
  std::size_t sampled = 0;
  for (const TraceId& id : ids) sampled += sampler.samples(id) ? 1 : 0;
  return static_cast<double>(sampled) / static_cast<double>(ids.size());
}

TEST(Sampler, RatiosAtOrPastTheEndsSampleAllOrNothing) {
  const std::vector<TraceId> ids = random_trace_ids(2000);
  const struct {
    double ratio;
    double share;
  } cases[] = {{1.5, 1.0}, {1.0, 1.0}, {0.0, 0.0}, {-0.1, 0.0}, {std::nan(""), 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(sampled_share(Sampler(c.ratio), ids), c.share);
    EXPECT_EQ(Sampler(c.ratio).samples_none(), c.share == 0.0);
  }
}

TEST(Sampler, ARatioSamplesThatShareOfTraceIdsAndAlwaysTheSameOnes) {
  const std::vector<TraceId> ids = random_trace_ids(20000);
  for (const double ratio : {0.5, 0.1, 0.9}) {
    SCOPED_TRACE(ratio);
    EXPECT_NEAR(sampled_share(Sampler(ratio), ids), ratio, 0.02);
  }
  const Sampler half(0.5);
  for (const TraceId& id : ids) ASSERT_EQ(half.samples(id), half.samples(id));
  // Only the id's last eight bytes count.
  TraceId low{};
  low.fill(0xff);
  for (std::size_t i = 8; i < 16; ++i) low[i] = 0;
  EXPECT_TRUE(Sampler(1e-9).samples(low));
  TraceId high{};
  for (std::size_t i = 8; i < 16; ++i) high[i] = 0xff;
  EXPECT_FALSE(Sampler(0.999).samples(high));
}

TEST(ExporterSettings, AcceptedEndpoints) {
  const struct {
    std::string endpoint;
    std::string target;
    bool tls;
  } cases[] = {
      {"http://127.0.0.1:4317", "127.0.0.1:4317", false},
      {"HTTP://collector:4317/", "collector:4317", false},
      {"https://otel.example.com", "otel.example.com:443", true},
      {"http://collector", "collector:80", false},
      {"http://[::1]:4317", "[::1]:4317", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const ExporterSettings settings = exporter_settings(c.endpoint, environment_of({}));
    EXPECT_EQ(settings.target, c.target);
    EXPECT_EQ(settings.tls, c.tls);
    EXPECT_EQ(settings.timeout, 10s);
    EXPECT_TRUE(settings.headers.empty());
    EXPECT_FALSE(settings.gzip);
  }
}

TEST(ExporterSettings, RefusedEndpointsAreNeverRepeated) {
  const struct {
    std::string endpoint;
    std::string what;
  } cases[] = {
      {"127.0.0.1:4317", "must begin with http:// or https://"},
      {"grpc://collector:4317", "must begin with http:// or https://"},
      {"http://", "has no host"},
      {"http://:4317", "has no host"},
      {"http://user:s3cr3t@collector:4317", "must not carry credentials"},
      {"http://collector:0", "port must be a number from 1 to 65535"},
      {"http://collector:65536", "port must be a number from 1 to 65535"},
      {"http://collector:", "port must be a number from 1 to 65535"},
      {"http://collector:4318/v1/traces", "must not have a path, a query or a fragment"},
      {"http://collector:4317?token=s3cr3t", "must not have a path, a query or a fragment"},
      {"http://coll ector:4317", "holds a character a host name cannot have"},
      {"http://a:b:4317", "holds a character a host name cannot have"},
      {"http://[::1x]:4317", "holds a character a host name cannot have"},
      {"http://[::1:4317", "unclosed '['"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const std::string what = error_of([&c] { exporter_settings(c.endpoint, environment_of({})); });
    EXPECT_EQ(what.rfind("Failed to initialize tracing: the OTLP endpoint", 0), 0u) << what;
    EXPECT_NE(what.find(c.what), std::string::npos) << what;
    EXPECT_EQ(what.find("s3cr3t"), std::string::npos) << what;
  }
}

TEST(ExporterSettings, StandardVariablesWithTheTraceOnesFirst) {
  const ExporterSettings general = exporter_settings(
      "http://c:1", environment_of({{"OTEL_EXPORTER_OTLP_TIMEOUT", "2500"},
                                    {"OTEL_EXPORTER_OTLP_HEADERS", "Authorization=Bearer%20t0k%3Den, x-tenant = blue ,,"},
                                    {"OTEL_EXPORTER_OTLP_COMPRESSION", "GZIP"},
                                    {"OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", ""}}));
  EXPECT_EQ(general.timeout, 2500ms);
  EXPECT_EQ(general.headers, (std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer t0k=en"},
                                                                               {"x-tenant", "blue"}}));
  EXPECT_TRUE(general.gzip);

  const ExporterSettings specific = exporter_settings(
      "http://c:1", environment_of({{"OTEL_EXPORTER_OTLP_TIMEOUT", "2500"},
                                    {"OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "700"},
                                    {"OTEL_EXPORTER_OTLP_HEADERS", "a=1"},
                                    {"OTEL_EXPORTER_OTLP_TRACES_HEADERS", "b=2"},
                                    {"OTEL_EXPORTER_OTLP_COMPRESSION", "gzip"},
                                    {"OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "none"}}));
  EXPECT_EQ(specific.timeout, 700ms);
  EXPECT_EQ(specific.headers, (std::vector<std::pair<std::string, std::string>>{{"b", "2"}}));
  EXPECT_FALSE(specific.gzip);
}

TEST(ExporterSettings, BadVariablesFailWithoutShowingHeaderValues) {
  const struct {
    std::string variable;
    std::string value;
    std::string what;
  } cases[] = {
      {"OTEL_EXPORTER_OTLP_TIMEOUT", "ten", "OTEL_EXPORTER_OTLP_TIMEOUT must be a whole number of milliseconds"},
      {"OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "0", "OTEL_EXPORTER_OTLP_TRACES_TIMEOUT must be a whole number"},
      {"OTEL_EXPORTER_OTLP_TIMEOUT", "-5", "must be a whole number"},
      {"OTEL_EXPORTER_OTLP_COMPRESSION", "zstd", "OTEL_EXPORTER_OTLP_COMPRESSION must be gzip or none"},
      {"OTEL_EXPORTER_OTLP_HEADERS", "authorization", "OTEL_EXPORTER_OTLP_HEADERS: entry 1 is not name=value"},
      {"OTEL_EXPORTER_OTLP_HEADERS", "a=1,bad name=s3cr3t", "entry 2 has a name that gRPC metadata cannot carry"},
      {"OTEL_EXPORTER_OTLP_HEADERS", "grpc-timeout=s3cr3t", "entry 1 has a name that gRPC metadata cannot carry"},
      {"OTEL_EXPORTER_OTLP_TRACES_HEADERS", "authorization=s3cr3t%zz",
       "OTEL_EXPORTER_OTLP_TRACES_HEADERS: entry 1 ('authorization') has a broken percent-encoding"},
      {"OTEL_EXPORTER_OTLP_HEADERS", "authorization=s3cr3t%0A", "('authorization') has a value gRPC metadata cannot carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    const std::string what = error_of([&c] { exporter_settings("http://c:1", environment_of({{c.variable, c.value}})); });
    EXPECT_NE(what.find(c.what), std::string::npos) << what;
    EXPECT_EQ(what.find("s3cr3t"), std::string::npos) << what;
  }
}

TEST(BatchSettings, VariablesChangeTheBaseAndABatchNeverExceedsTheQueue) {
  const struct {
    Variables variables;
    std::size_t queue;
    std::chrono::milliseconds delay;
    std::size_t batch;
  } cases[] = {
      {{}, 2048, 5000ms, 512},
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "100"}, {"OTEL_BSP_SCHEDULE_DELAY", "250"}, {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "20"}},
       100, 250ms, 20},
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "10"}}, 10, 5000ms, 10},
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", ""}}, 2048, 5000ms, 512},
  };
  for (const auto& c : cases) {
    const BatchSettings settings = batch_settings(BatchSettings{}, environment_of(c.variables));
    EXPECT_EQ(settings.max_queue_size, c.queue);
    EXPECT_EQ(settings.scheduled_delay, c.delay);
    EXPECT_EQ(settings.max_export_batch_size, c.batch);
  }
}

TEST(BatchSettings, RefusesWhatIsNotAPositiveWholeNumber) {
  for (const char* variable : {"OTEL_BSP_MAX_QUEUE_SIZE", "OTEL_BSP_SCHEDULE_DELAY", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE"}) {
    for (const char* value : {"0", "-1", "1.5", "ten", " 5", "99999999999"}) {
      SCOPED_TRACE(std::string(variable) + "=" + value);
      const std::string what = error_of([&] { batch_settings(BatchSettings{}, environment_of({{variable, value}})); });
      EXPECT_EQ(what.rfind("Failed to initialize tracing: " + std::string(variable) + " must be a whole number from 1 to ", 0),
                0u)
          << what;
    }
  }
}

TEST(SpanRing, EverySpanTakenIsDeliveredOnceWhateverTheProducersRace) {
  SpanRing ring(64);
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  std::atomic<int> taken{0};
  std::atomic<bool> producing{true};
  std::vector<int> delivered(kProducers * kEach, 0);
  std::thread consumer([&] {
    SpanRecord span;
    while (producing || ring.size() > 0) {
      if (ring.pop(span)) ++delivered.at(span.line);
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        SpanRecord span;
        span.line = static_cast<std::uint32_t>(p * kEach + i);
        // Retrying until the consumer makes room keeps the race going whatever the scheduler does.
        while (!ring.push(span)) std::this_thread::yield();
        ++taken;
      }
    });
  }
  for (auto& producer : producers) producer.join();
  producing = false;
  consumer.join();
  int total = 0;
  for (const int times : delivered) {
    ASSERT_LE(times, 1);
    total += times;
  }
  EXPECT_EQ(total, taken.load());
  EXPECT_EQ(taken.load(), kProducers * kEach);
  // Full: a push fails and leaves the span to its caller.
  for (int i = 0; i < 64; ++i) {
    SpanRecord span;
    ASSERT_TRUE(ring.push(span));
  }
  SpanRecord extra;
  extra.name = "kept";
  EXPECT_FALSE(ring.push(extra));
  EXPECT_EQ(extra.name, "kept");
  EXPECT_EQ(ring.size(), 64u);
}

SpanRecord numbered_span(int number) {
  SpanRecord span;
  span.trace_id = TracerProvider::new_trace_id();
  span.span_id = TracerProvider::new_span_id();
  span.name = "span " + std::to_string(number);
  return span;
}

std::unique_ptr<OtlpExporter> exporter_to(const std::string& endpoint, const Variables& variables = {}) {
  return std::make_unique<OtlpExporter>(exporter_settings(endpoint, environment_of(variables)), "orvane");
}

std::vector<int> call_sizes(const OtlpCollector& collector) {
  std::vector<int> sizes;
  for (const auto& call : collector.calls()) sizes.push_back(call.request.resource_spans(0).scope_spans(0).spans_size());
  return sizes;
}

TEST(BatchProcessor, ExportsEachFullBatchAtOnceAndTheRestOnShutdown) {
  const OtlpCollector collector;
  BatchProcessor processor({.max_queue_size = 100, .scheduled_delay = 1h, .max_export_batch_size = 3},
                           exporter_to(collector.endpoint()));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(processor.push(numbered_span(i)));
  ASSERT_TRUE(collector.wait_for_spans(6, 10s));
  EXPECT_EQ(call_sizes(collector), (std::vector<int>{3, 3}));
  EXPECT_EQ(processor.shutdown(5s), std::nullopt);
  EXPECT_EQ(call_sizes(collector), (std::vector<int>{3, 3, 1}));
  std::vector<std::string> names;
  for (const auto& span : collector.spans()) names.push_back(span.name());
  EXPECT_EQ(names, (std::vector<std::string>{"span 0", "span 1", "span 2", "span 3", "span 4", "span 5", "span 6"}));
  EXPECT_EQ(processor.shutdown(5s), "Shutdown already invoked");
  EXPECT_FALSE(processor.push(numbered_span(7)));
}

TEST(BatchProcessor, ExportsWhatWaitsOnceTheDelayHasPassed) {
  const OtlpCollector collector;
  BatchProcessor processor({.max_queue_size = 100, .scheduled_delay = 50ms, .max_export_batch_size = 10},
                           exporter_to(collector.endpoint()));
  processor.push(numbered_span(1));
  EXPECT_TRUE(collector.wait_for_spans(1, 10s));
  processor.push(numbered_span(2));
  EXPECT_TRUE(collector.wait_for_spans(2, 10s));
  EXPECT_EQ(call_sizes(collector), (std::vector<int>{1, 1}));
}

TEST(BatchProcessor, AFullQueueDropsAndAHangingCollectorIsCutOffAtTheLimit) {
  const OtlpCollector collector(OtlpCollector::Behaviour::Hang);
  BatchProcessor processor({.max_queue_size = 4, .scheduled_delay = 1h, .max_export_batch_size = 1},
                           exporter_to(collector.endpoint()));
  ASSERT_TRUE(processor.push(numbered_span(0)));
  ASSERT_TRUE(collector.wait_for_spans(1, 10s));  // that export now hangs
  std::vector<bool> taken;
  for (int i = 1; i <= 10; ++i) taken.push_back(processor.push(numbered_span(i)));
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, true, false, false, false, false, false, false}));
  EXPECT_EQ(processor.shutdown(300ms), "Operation timed out after 300ms");
  EXPECT_EQ(collector.calls().size(), 1u);
}

TEST(BatchProcessor, ShutdownReportsTheFailureOfTheLastExport) {
  const orvane::testing::RefusedPort down;
  BatchProcessor processor({}, exporter_to("http://127.0.0.1:" + std::to_string(down.port())));
  processor.push(numbered_span(0));
  const std::optional<std::string> error = processor.shutdown(5s);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("Operation failed: UNAVAILABLE: ", 0), 0u) << *error;
}

// The nice value of this process's thread of that name, if there is one.
std::optional<int> nice_of_thread(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (orvane::testing::read_file(task.path() / "comm") != name + "\n") continue;
    // The fields after the name in parentheses, the nice value the 17th of them.
    const std::string stat = orvane::testing::read_file(task.path() / "stat");
    if (stat.empty()) continue;  // the thread ended meanwhile
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 17; ++i) fields >> field;
    return std::stoi(field);
  }
  return std::nullopt;
}

TEST(BatchProcessor, ItsThreadHasTheLongestNameThatFitsAndYieldsTheCpu) {
  const OtlpCollector collector;
  BatchProcessor processor({}, exporter_to(collector.endpoint()));
  EXPECT_TRUE(orvane::testing::wait_until([] { return nice_of_thread("OpenTelemetry.T") == 19; }, 10s))
      << "no thread named OpenTelemetry.T at nice 19";
}

TEST(OtlpExporter, SendsTheHeadersAndTheResource) {
  const OtlpCollector collector;
  OtlpExporter exporter(exporter_settings(collector.endpoint(),
                                          environment_of({{"OTEL_EXPORTER_OTLP_HEADERS", "authorization=Bearer%20t0ken,x-tenant=blue"},
                                                          {"OTEL_EXPORTER_OTLP_COMPRESSION", "gzip"}})),
                        "checkout");
  EXPECT_EQ(exporter.export_batch({numbered_span(0)}, std::chrono::system_clock::time_point::max()), std::nullopt);
  const auto calls = collector.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& metadata = calls[0].metadata;
  EXPECT_EQ(metadata.find("authorization")->second, "Bearer t0ken");
  EXPECT_EQ(metadata.find("x-tenant")->second, "blue");
  EXPECT_EQ(metadata.find("user-agent")->second.rfind("orvane/0.1.0 ", 0), 0u);
  const auto& resource = calls[0].request.resource_spans(0).resource();
  ASSERT_EQ(resource.attributes_size(), 2);
  EXPECT_EQ(resource.attributes(0).key(), "service.name");
  EXPECT_EQ(resource.attributes(0).value().string_value(), "checkout");
  EXPECT_EQ(resource.attributes(1).key(), "service.version");
  EXPECT_EQ(resource.attributes(1).value().string_value(), "0.1.0");
}

// A subscriber writing into a string, with a fixed wall clock and a hand-moved monotonic one,
// whose spans go to a collector of the test's own.
struct Pipeline {
  explicit Pipeline(std::string_view filter, double ratio = 1.0) {
    SubscriberOptions options;
    options.wall_clock = [] { return std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h; };
    options.monotonic_clock = [this] { return now; };
    subscriber = std::make_shared<Subscriber>(*LogFilter::parse(filter), std::move(options),
                                              [this](std::string_view text) { out += text; });
    TracingConfig config;
    config.enabled = true;
    config.otlp_endpoint = collector.endpoint();
    config.sampling_ratio = ratio;
    provider = make_tracer_provider(config, environment_of({}));
    subscriber->set_tracer_provider(provider);
  }
  // Everything exported, once the pipeline has flushed.
  std::vector<otlp::trace::v1::Span> flushed() {
    EXPECT_EQ(provider->shutdown(5s), std::nullopt);
    return collector.spans();
  }

  OtlpCollector collector;
  std::string out;
  std::chrono::steady_clock::time_point now;
  std::shared_ptr<Subscriber> subscriber;
  std::shared_ptr<TracerProvider> provider;
};

std::map<std::string, std::string> attributes_of(const otlp::trace::v1::Span& span) {
  std::map<std::string, std::string> attributes;
  for (const auto& kv : span.attributes()) {
    const auto& v = kv.value();
    attributes[kv.key()] = v.has_string_value() ? "s:" + v.string_value()
                           : v.has_int_value()  ? "i:" + std::to_string(v.int_value())
                           : v.has_bool_value() ? std::string(v.bool_value() ? "b:true" : "b:false")
                                                : "d:" + std::to_string(v.double_value());
  }
  return attributes;
}

constexpr std::int64_t kNoon = 1714564800'000000000;  // 2024-05-01T12:00:00Z in nanoseconds

TEST(TraceExport, SpansCarryTheirNamesFieldsParentsAndTimes) {
  Pipeline pipeline("info");
  Span deploy = pipeline.subscriber->span(LogLevel::Info, "agent", "deploy", {{"deployment", "shop"}});
  Span create = pipeline.subscriber->span(LogLevel::Info, "agent::oci_runtime", "create_container",
                                          {{"otel.name", "container.create"},
                                           {"service.replica", 2u},
                                           {"privileged", false},
                                           {"cpu", 0.5},
                                           {"offset", -3}},
                                          &deploy);
  create.record({"container.id", "web-2"});
  pipeline.now += 2ms;
  {
    const Span::Entered entered = create.entered();
    pipeline.now += 3ms;
  }
  pipeline.now += 1ms;
  create.close();
  pipeline.now += 4ms;
  deploy.close();

  const auto spans = pipeline.flushed();
  ASSERT_EQ(spans.size(), 2u);
  const auto& child = spans[0];
  const auto& root = spans[1];
  EXPECT_EQ(child.name(), "container.create");
  EXPECT_EQ(root.name(), "deploy");
  EXPECT_EQ(child.trace_id(), root.trace_id());
  EXPECT_EQ(child.trace_id().size(), 16u);
  EXPECT_EQ(child.parent_span_id(), root.span_id());
  EXPECT_EQ(root.span_id().size(), 8u);
  EXPECT_TRUE(root.parent_span_id().empty());
  EXPECT_NE(child.span_id(), root.span_id());
  EXPECT_EQ(child.kind(), otlp::trace::v1::Span_SpanKind_SPAN_KIND_INTERNAL);
  EXPECT_EQ(child.start_time_unix_nano(), static_cast<std::uint64_t>(kNoon));
  EXPECT_EQ(child.end_time_unix_nano(), static_cast<std::uint64_t>(kNoon + 6'000'000));
  EXPECT_EQ(root.end_time_unix_nano(), static_cast<std::uint64_t>(kNoon + 10'000'000));

  auto attributes = attributes_of(child);
  EXPECT_EQ(attributes.erase("code.lineno"), 1u);
  EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"service.replica", "i:2"},
                                                            {"privileged", "b:false"},
                                                            {"cpu", "d:0.500000"},
                                                            {"offset", "i:-3"},
                                                            {"container.id", "s:web-2"},
                                                            {"code.namespace", "s:agent::oci_runtime"},
                                                            {"code.filepath", "s:tests/observability/trace_export_test.cpp"},
                                                            {"busy_ns", "i:3000000"},
                                                            {"idle_ns", "i:3000000"}}));
  // Both spans were logged as well.
  EXPECT_NE(pipeline.out.find(R"("time.busy":"3.00ms","time.idle":"3.00ms")"), std::string::npos) << pipeline.out;
  EXPECT_NE(pipeline.out.find(R"("time.busy":"0ns","time.idle":"10.00ms")"), std::string::npos) << pipeline.out;
}

TEST(TraceExport, SpansTheFilterHidesAreExportedButNeverLogged) {
  Pipeline pipeline("info");
  std::optional<Span> request = pipeline.subscriber->span(LogLevel::Debug, "api::request", "request", {{"method", "GET"}});
  std::optional<Span> pull =
      pipeline.subscriber->span(LogLevel::Info, "agent", "pull", {{"otel.kind", "client"}}, &*request);
  EXPECT_TRUE(request->enabled());
  pipeline.subscriber->event(LogLevel::Debug, "api::request", "hidden", {}, &*request);
  pipeline.subscriber->event(LogLevel::Info, "agent", "pulled", {}, &*pull);
  pull.reset();
  request.reset();

  const auto lines = [&] {
    std::vector<std::string> result;
    std::istringstream in(pipeline.out);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }();
  ASSERT_EQ(lines.size(), 2u) << pipeline.out;
  EXPECT_NE(lines[0].find(R"("message":"pulled"},"target":"agent")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("spans":[{"name":"pull","otel.kind":"client"}])"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("message":"close")"), std::string::npos) << lines[1];

  const auto spans = pipeline.flushed();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name(), "pull");
  EXPECT_EQ(spans[0].kind(), otlp::trace::v1::Span_SpanKind_SPAN_KIND_CLIENT);
  EXPECT_EQ(spans[1].name(), "request");
  EXPECT_EQ(spans[0].parent_span_id(), spans[1].span_id());
  EXPECT_EQ(attributes_of(spans[1]).at("method"), "s:GET");
}

TEST(TraceExport, ATraceIsSampledOrDroppedAsAWhole) {
  Pipeline pipeline("off", 0.5);
  for (int i = 0; i < 200; ++i) {
    const Span root = pipeline.subscriber->span(LogLevel::Info, "agent", "root");
    const Span child = pipeline.subscriber->span(LogLevel::Info, "agent", "child", {}, &root);
  }
  const auto spans = pipeline.flushed();
  std::set<std::string> root_ids;
  std::set<std::string> children_parents;
  for (const auto& span : spans) (span.name() == "root" ? root_ids : children_parents).insert(
      span.name() == "root" ? span.span_id() : span.parent_span_id());
  EXPECT_EQ(root_ids, children_parents);
  EXPECT_GT(root_ids.size(), 60u);
  EXPECT_LT(root_ids.size(), 140u);
  EXPECT_TRUE(pipeline.out.empty());
}

TEST(TraceExport, ARatioOfNothingRecordsNoSpan) {
  Pipeline pipeline("info", 0.0);
  EXPECT_FALSE(pipeline.subscriber->span(LogLevel::Debug, "agent", "hidden").enabled());
  EXPECT_TRUE(pipeline.subscriber->span(LogLevel::Info, "agent", "logged").enabled());
  EXPECT_TRUE(pipeline.flushed().empty());
}

}  // namespace
}  // namespace orvane::observability
