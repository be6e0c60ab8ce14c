// Both text forms of a specification write it by its record descriptions (spec_readers.h); what
// no description gives is here: durations as text, the services by name in document order, and
// init step parameters in the kind they were read as.
#include <string>
#include <variant>

#include "orvane/spec/json_writer.h"
#include "orvane/spec/yaml_writer.h"
#include "spec_readers.h"

namespace orvane::spec {

void write_value(ValueWriter& writer, Duration value) { writer.string(duration_to_text(value)); }

void write_value(ValueWriter& writer, const ServiceMap& services) {
  writer.begin_mapping();
  for (const auto& [name, service] : services) {
    writer.key(name);
    write_value(writer, service);
  }
  writer.end_mapping();
}

void write_value(ValueWriter& writer, const ParamValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          writer.null();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          writer.signed_integer(v);
        } else {
          write_value(writer, v);
        }
      },
      value.value);
}

void serialize_json(const ServiceSpec& service, JsonWriter& writer) { write_value(writer, service); }

void serialize_yaml(const ServiceSpec& service, YamlWriter& writer) { write_value(writer, service); }

std::string to_json_pretty(const DeploymentSpec& spec) {
  JsonWriter writer;
  write_value(writer, spec);
  return writer.text();
}

std::string to_yaml_string(const DeploymentSpec& spec) {
  YamlWriter writer;
  write_value(writer, spec);
  return writer.text();
}

}  // namespace orvane::spec
