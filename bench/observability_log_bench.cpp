#include <benchmark/benchmark.h>

#include <memory>

#include "orvane/observability/log.h"
#include "orvane/observability/subscriber.h"

namespace orvane::observability {
namespace {

std::shared_ptr<Subscriber> discarding(std::string_view filter, LogFormat format) {
  SubscriberOptions options;
  options.format = format;
  return std::make_shared<Subscriber>(*LogFilter::parse(filter), std::move(options),
                                      [](std::string_view text) { benchmark::DoNotOptimize(text.data()); });
}

// A debug event under an info filter: the max-level check alone (nothing is installed here,
// which takes the same path as an installed filter that is less detailed).
void BM_DisabledEvent(benchmark::State& state) {
  for (auto _ : state) debug("agent::service", "Replica state", {{"replica", 3}});
}
BENCHMARK(BM_DisabledEvent);

// A disabled target under a filter that enables debug elsewhere: the directive lookup.
void BM_FilteredByTarget(benchmark::State& state) {
  const auto subscriber = discarding("warn,agent::init=debug,api=trace", LogFormat::Json);
  for (auto _ : state) subscriber->event(LogLevel::Debug, "agent::service", "Replica state", {{"replica", 3}});
}
BENCHMARK(BM_FilteredByTarget);

// One enabled event with two fields inside two spans, formatted and handed to the sink.
void BM_EventInSpans(benchmark::State& state) {
  const auto subscriber = discarding("info", static_cast<LogFormat>(state.range(0)));
  const Span outer = subscriber->span(LogLevel::Info, "agent", "deploy", {{"deployment", "shop"}});
  const Span inner = subscriber->span(LogLevel::Info, "agent::service", "scale", {{"service", "web"}}, &outer);
  for (auto _ : state) {
    subscriber->event(LogLevel::Info, "agent::service", "Scaling service", {{"replicas", 3}, {"reason", "cpu"}},
                      &inner);
  }
}
BENCHMARK(BM_EventInSpans)
    ->ArgName("format")
    ->Arg(static_cast<int>(LogFormat::Json))
    ->Arg(static_cast<int>(LogFormat::Pretty))
    ->Arg(static_cast<int>(LogFormat::Compact));

}  // namespace
}  // namespace orvane::observability
