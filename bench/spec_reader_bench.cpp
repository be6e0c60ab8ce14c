// Reading a generated specification of 1,000 services with every sub-record filled, against a
// bare libyaml event pass over the same text (the floor any YAML reading pays).
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <string>

#include "orvane/spec/yaml_reader.h"

namespace {

// Builds about 45 lines of YAML for each of 1,000 services, all with the same shape. Only the
// service name, the image suffix, the ID value and the bind source path vary with the index, so
// the text grows in proportion to the count.
std::string generated_spec() {
  std::string text = "version: v1\ndeployment: bench\nservices:\n";
  for (int i = 0; i < 1000; ++i) {
    std::string n = std::to_string(i);
    text += "  svc" + n + ":\n";
    text += "    rtype: service\n";
    text += "    image: {name: registry.example.com/app" + n + ":1.2.3, pull_policy: always}\n";
    text += "    resources: {cpu: 0.5, memory: 512Mi}\n";
    // The quotes keep 8080 and the index as strings; left unquoted, YAML would read them as
    // integers.
    text += "    env:\n      PORT: '8080'\n      MODE: production\n      ID: '" + n + "'\n";
    text += "    command:\n      entrypoint: [/bin/app]\n      args: [--port, '8080', --verbose]\n      workdir: /srv\n";
    // The adjacent literals join into one string, so each of these statements appends a single
    // block.
    text += "    network:\n      overlays:\n        service: {enabled: true, encrypted: true, isolated: true}\n"
            "        global: {enabled: true, encrypted: false, isolated: false}\n"
            "      join: {mode: token, scope: service}\n";
    text += "    endpoints:\n      - {name: http, protocol: http, port: 8080, path: /, expose: public}\n"
            "      - {name: metrics, protocol: tcp, port: 9090}\n";
    text += "    scale:\n      mode: adaptive\n      min: 1\n      max: 10\n      cooldown: 45s\n"
            "      targets: {cpu: 70, memory: 80, rps: 1000}\n";
    text += "    depends:\n      - {service: svc0, condition: healthy, timeout: 2m, on_timeout: warn}\n";
    text += "    health:\n      start_grace: 10s\n      interval: 30s\n      timeout: 5s\n      retries: 3\n"
            "      check: {type: http, url: 'http://localhost:8080/health', expect_status: 200}\n";
    text += "    init:\n      steps:\n        - id: wait-db\n          uses: init.wait_tcp\n"
            "          with: {host: db, port: 5432, tries: [1, 2, 3]}\n          retry: 3\n          timeout: 30s\n"
            "          on_failure: warn\n";
    text += "    errors:\n      on_init_failure: {action: backoff}\n      on_panic: {action: restart}\n";
    text += "    devices:\n      - {path: /dev/fuse, read: true, write: true, mknod: false}\n";
    text += "    storage:\n      - {type: bind, source: /srv/data" + n + ", target: /data, readonly: false}\n"
            "      - {type: named, name: cache, target: /cache, tier: cached}\n"
            "      - {type: tmpfs, target: /tmp, size: 64m, mode: 0o1777}\n";
    text += "    capabilities: [NET_ADMIN, SYS_TIME]\n";
    text += "    privileged: false\n    node_mode: shared\n";
    text += "    node_selector:\n      labels: {zone: a, disk: ssd}\n      prefer_labels: {rack: r1}\n";
  }
  return text;
}

// The function-local static is built on the first call only. This keeps generation out of the
// timed loops and gives both benchmarks the same text.
const std::string& spec_text() {
  static const std::string text = generated_spec();
  return text;
}

// libyaml's event pass alone: parse every event and free it, building nothing.
void BM_LibyamlEventPass(benchmark::State& state) {
  const std::string& text = spec_text();
  for (auto _ : state) {
    // The parser is initialized and deleted inside each iteration, so its setup and teardown are
    // part of the measured time.
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    // libyaml reads from a pointer and a length. The text is a static string that outlives the
    // parser.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::size_t events = 0;
    yaml_event_t event;
    bool done = false;
    // The loop ends at the stream-end event, or when yaml_parser_parse returns 0 on a parse error.
    // In the error case the event is not deleted. The count includes the stream-end event.
    while (!done && yaml_parser_parse(&parser, &event)) {
      done = event.type == YAML_STREAM_END_EVENT;
      // Each event can own allocated scalar and tag data. Freeing it at once means nothing
      // accumulates across the roughly 45,000 lines.
      yaml_event_delete(&event);
      ++events;
    }
    yaml_parser_delete(&parser);
    // The count is the only result, and DoNotOptimize keeps the compiler from discarding the loop
    // that produced it.
    benchmark::DoNotOptimize(events);
  }
  // Iterations times text size gives a bytes-per-second rate that can be compared directly with
  // BM_ReadDeploymentYaml on the same text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibyamlEventPass)->Unit(benchmark::kMillisecond);

// The full read: events into the document, then every record with its defaults.
void BM_ReadDeploymentYaml(benchmark::State& state) {
  const std::string& text = spec_text();
  for (auto _ : state) {
    // The spec is built and destroyed in every iteration, so freeing the records is timed along
    // with building them.
    orvane::spec::DeploymentSpec spec = orvane::spec::read_deployment_yaml(text);
    benchmark::DoNotOptimize(spec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDeploymentYaml)->Unit(benchmark::kMillisecond);

}  // namespace
