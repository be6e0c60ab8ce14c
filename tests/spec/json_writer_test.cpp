// The JSON form of the writers: layout, string escapes, numbers, and what reads back.
#include <gtest/gtest.h>

#include <cmath>

#include "orvane/spec/json_reader.h"
#include "orvane/spec/json_writer.h"
#include "orvane/spec/yaml_reader.h"

namespace orvane::spec {
namespace {

// Nested values indent two spaces per level. An empty mapping or sequence stays on one line as {}
// or []. Every element but the last is followed by a comma. The text ends at the closing brace,
// with no final newline.
TEST(JsonWriter, Layout) {
  JsonWriter w;
  w.begin_mapping();
  w.key("a");
  w.begin_sequence();
  w.unsigned_integer(1);
  w.begin_mapping();
  w.end_mapping();
  w.begin_sequence();
  w.signed_integer(-2);
  w.end_sequence();
  w.end_sequence();
  w.key("b");
  w.begin_sequence();
  w.end_sequence();
  w.key("c");
  w.boolean(false);
  w.end_mapping();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {},\n"
            "    [\n"
            "      -2\n"
            "    ]\n"
            "  ],\n"
            "  \"b\": [],\n"
            "  \"c\": false\n"
            "}");
  // A deployment with no services still writes all three top-level keys, in the order version,
  // deployment, services, with services as an empty mapping.
  EXPECT_EQ(to_json_pretty({"v1", "d", {}}), "{\n  \"version\": \"v1\",\n  \"deployment\": \"d\",\n  \"services\": {}\n}");
}

TEST(JsonWriter, StringsAndNumbers) {
  // Each case gets a fresh writer, so the text holds just the one value written by the given call.
  auto written = [](auto&& write) {
    JsonWriter w;
    write(w);
    return w.text();
  };
  EXPECT_EQ(written([](JsonWriter& w) { w.string("a\tb\nc\x01\x1f\b\f\r\"\\/\x7f\xc3\xa9"); }),
            "\"a\\tb\\nc\\u0001\\u001f\\b\\f\\r\\\"\\\\/\x7f\xc3\xa9\"");
  // An integral double keeps ".0", so it reads back as a float. 1e16 and 1.5e-7 switch to exponent
  // form, while 0.00001 stays plain. Infinities and NaN become null, since JSON has no literal for
  // them.
  const struct {
    double value;
    std::string_view text;
  } numbers[] = {{2.0, "2.0"}, {0.5, "0.5"}, {0.00001, "0.00001"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"},
                 {INFINITY, "null"}, {-INFINITY, "null"}, {NAN, "null"}};
  for (const auto& n : numbers) EXPECT_EQ(written([&](JsonWriter& w) { w.floating(n.value); }), n.text);
}

TEST(JsonWriter, DumpReadsBack) {
  // The YAML is read without the cross-service checks. It covers an integral cpu, control and
  // non-ASCII characters in env, and empty command and node_selector mappings.
  DeploymentSpec spec = read_deployment_yaml(
      "version: v1\ndeployment: d\nservices:\n  web:\n    image: {name: nginx}\n    resources: {cpu: 2}\n"
      "    env: {T: \"a\\tb\\n\", C: \"\\x01\", E: \"\xc3\xa9\"}\n    command: {}\n    scale: {mode: fixed, replicas: 2}\n"
      "    node_selector: {}\n");
  std::string json = to_json_pretty(spec);
  EXPECT_NE(json.find("\"cpu\": 2.0,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"T\": \"a\\tb\\n\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"C\": \"\\u0001\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"E\": \"\xc3\xa9\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"command\": {},"), std::string::npos) << json;
  EXPECT_NE(json.find("\"scale\": {\n        \"mode\": \"fixed\",\n        \"replicas\": 2\n      },"),
            std::string::npos)
      << json;
  // node_mode is written as "shared" even though the YAML never set it, so the record read from
  // YAML carries that value.
  EXPECT_TRUE(json.ends_with("\"node_mode\": \"shared\",\n      \"node_selector\": {}\n    }\n  }\n}")) << json;
  // The JSON must parse back into a record equal to the one that was written, defaulted fields
  // included.
  EXPECT_EQ(from_json_slice(json), spec);

  // A cpu that JSON cannot carry comes back absent.
  ServiceSpec& web = const_cast<ServiceSpec&>(*spec.services.find("web"));
  web.resources.cpu = NAN;
  json = to_json_pretty(spec);
  EXPECT_NE(json.find("\"cpu\": null,"), std::string::npos);
  // cpu is optional, so the null written for NaN reads back as absent rather than as a number.
  EXPECT_EQ(from_json_slice(json).services.find("web")->resources.cpu, std::nullopt);
}

TEST(JsonWriter, ServiceInTheMiddleOfADocument) {
  ServiceSpec service;
  service.image.name = "nginx";
  JsonWriter w;
  w.begin_mapping();
  w.key("web");
  // serialize_json writes a service as a value at the writer's current depth. It opens with the
  // "rtype" key, then "image".
  serialize_json(service, w);
  w.end_mapping();
  EXPECT_TRUE(w.text().starts_with("{\n  \"web\": {\n    \"rtype\": \"service\",\n    \"image\": {\n      \"name\"")) << w.text();
  // deserialize_services_json reads a mapping from service names to services, such as the one
  // built here.
  EXPECT_EQ(deserialize_services_json(w.text()).find("web")->image.name, "nginx");
}

}  // namespace
}  // namespace orvane::spec
