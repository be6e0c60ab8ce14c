// A deployment read from YAML, then validated, then written as YAML and as JSON: both written
// forms must read back into the deployment that was written. Any other exception than the
// readers' own, and any sanitizer report, is a finding.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/spec/json_reader.h"
#include "orvane/spec/json_writer.h"
#include "orvane/spec/loading.h"
#include "orvane/spec/read_error.h"
#include "orvane/spec/spec_error.h"
#include "orvane/spec/yaml_reader.h"
#include "orvane/spec/yaml_writer.h"

namespace {

using namespace orvane::spec;

[[noreturn]] void finding(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\n--- text ---\n%s\n", what, text.c_str());
  std::abort();
}

// NaN equals nothing, and the JSON form has no non-finite numbers: such a cpu compares as absent.
DeploymentSpec comparable(DeploymentSpec spec) {
  DeploymentSpec out{spec.version, spec.deployment, {}};
  for (auto [name, service] : spec.services) {
    if (service.resources.cpu && !std::isfinite(*service.resources.cpu)) service.resources.cpu.reset();
    out.services.insert_or_assign(name, std::move(service));
  }
  return out;
}

void round_trip(const DeploymentSpec& spec) {
  const DeploymentSpec expected = comparable(spec);
  const std::string yaml = to_yaml_string(spec);
  try {
    if (comparable(read_deployment_yaml(yaml)) != expected) finding("the YAML form reads back otherwise", yaml);
  } catch (const ReadError& e) {
    finding(e.what(), yaml);
  }
  const std::string json = to_json_pretty(spec);
  try {
    if (comparable(from_json_slice(json)) != expected) finding("the JSON form reads back otherwise", json);
  } catch (const ReadError& e) {
    finding(e.what(), json);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    round_trip(read_deployment_yaml(text));
  } catch (const ReadError&) {
  }
  try {
    from_yaml_str(text);
  } catch (const SpecError& e) {
    (void)debug_text(e);
  }
  return 0;
}
