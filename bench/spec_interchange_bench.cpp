// The interchange forms over a deployment of 1,000 services with most sub-records filled: both
// dumps, reading the JSON dump back, and a bare nlohmann parse of the same JSON (a DOM, no records)
// for scale.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "orvane/spec/json_reader.h"
#include "orvane/spec/json_writer.h"
#include "orvane/spec/yaml_reader.h"
#include "orvane/spec/yaml_writer.h"

namespace {

const orvane::spec::DeploymentSpec& deployment() {
  static const orvane::spec::DeploymentSpec spec = [] {
    std::string text = "version: v1\ndeployment: bench\nservices:\n";
    for (int i = 0; i < 1000; ++i) {
      std::string n = std::to_string(i);
      text += "  svc" + n + ":\n    image: {name: registry.example.com/app" + n + ":1.2.3}\n";
      text += "    resources: {cpu: 0.5, memory: 512Mi}\n";
      text += "    env: {PORT: '8080', MODE: production, ID: '" + n + "', NOTE: \"two\\nlines\\n\"}\n";
      text += "    command: {entrypoint: [/bin/app], args: [--port, '8080'], workdir: /srv}\n";
      text += "    endpoints: [{name: http, protocol: http, port: 8080, path: /, expose: public}]\n";
      text += "    scale: {mode: adaptive, min: 1, max: 10, cooldown: 45s, targets: {cpu: 70}}\n";
      text += "    depends: [{service: svc0, timeout: 2m}]\n";
      text += "    health: {interval: 30s, check: {type: http, url: 'http://localhost:8080/health'}}\n";
      text += "    init: {steps: [{id: wait, uses: init.wait_tcp, with: {host: db, port: 5432, tries: [1, 2.5]}}]}\n";
      text += "    storage: [{type: bind, source: /srv/data" + n + ", target: /data}, {type: tmpfs, target: /tmp}]\n";
      text += "    node_selector: {labels: {zone: a}}\n";
    }
    return orvane::spec::read_deployment_yaml(text);
  }();
  return spec;
}

// The YAML dump, styling every text.
void BM_DumpYaml(benchmark::State& state) {
  const auto& spec = deployment();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::spec::to_yaml_string(spec));
}
BENCHMARK(BM_DumpYaml)->Unit(benchmark::kMillisecond);

// The indented JSON dump.
void BM_DumpJson(benchmark::State& state) {
  const auto& spec = deployment();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::spec::to_json_pretty(spec));
}
BENCHMARK(BM_DumpJson)->Unit(benchmark::kMillisecond);

// Reading the JSON dump into records with every default filled.
void BM_ReadJson(benchmark::State& state) {
  const std::string json = orvane::spec::to_json_pretty(deployment());
  for (auto _ : state) benchmark::DoNotOptimize(orvane::spec::from_json_slice(json));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);

// nlohmann's parse of the same text into its own DOM.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string json = orvane::spec::to_json_pretty(deployment());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(json));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
