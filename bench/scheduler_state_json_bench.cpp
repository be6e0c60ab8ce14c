// The replicated state's JSON form, as snapshots carry it, for a state of 1,000 services and
// 1,000 nodes with a full scale history: our writer and strict reader beside a bare nlohmann dump
// and parse of the same text (a DOM, no records) for scale.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "orvane/scheduler/cluster_state.h"

namespace orvane::scheduler {
namespace {

const ClusterState& large_state() {
  static const ClusterState state = [] {
    ClusterState s;
    s.last_applied_log = LogId{{7, 2}, 123456};
    s.last_membership = {LogId{{1, 1}, 1}, {{{1, 2, 3}}, {{1, {"10.0.0.1:7000"}}, {2, {"10.0.0.2:7000"}}}}};
    for (std::uint64_t i = 0; i < 1000; ++i) {
      const std::string n = std::to_string(i);
      s.services["service-" + n] = {3, 4, 1, 10, HealthStatus::Healthy, i * 1000, {i, i + 1, i + 2}};
      s.nodes[i] = {i, "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":7000", 1700000000000 + i,
                    1700000005000 + i};
    }
    for (std::uint64_t i = 0; i < ClusterState::kMaxScaleEvents; ++i) {
      s.scale_events.push_back({"service-" + std::to_string(i), 1, 2, "cpu above target", 1700000000000 + i});
    }
    return s;
  }();
  return state;
}

// The state written as compact JSON.
void BM_ClusterStateSerialize(benchmark::State& state) {
  const ClusterState& s = large_state();
  for (auto _ : state) benchmark::DoNotOptimize(s.serialize());
}
BENCHMARK(BM_ClusterStateSerialize)->Unit(benchmark::kMicrosecond);

// nlohmann's compact dump of the same text, parsed once into its DOM outside the loop.
void BM_NlohmannDumpOfState(benchmark::State& state) {
  const nlohmann::ordered_json dom = nlohmann::ordered_json::parse(large_state().serialize());
  for (auto _ : state) benchmark::DoNotOptimize(dom.dump());
}
BENCHMARK(BM_NlohmannDumpOfState)->Unit(benchmark::kMicrosecond);

// The text read back into the records by the strict reader.
void BM_ClusterStateDeserialize(benchmark::State& state) {
  const std::string text = large_state().serialize();
  for (auto _ : state) benchmark::DoNotOptimize(ClusterState::deserialize(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ClusterStateDeserialize)->Unit(benchmark::kMicrosecond);

// nlohmann's parse of the same text into its own DOM.
void BM_NlohmannParseOfState(benchmark::State& state) {
  const std::string text = large_state().serialize();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseOfState)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane::scheduler
