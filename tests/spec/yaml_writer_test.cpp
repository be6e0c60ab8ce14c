// The YAML form: how texts are styled so that they read back as the same text, numbers, layout of
// nested collections and explicit keys, and the dump of a deployment.
#include <gtest/gtest.h>

#include <cmath>

#include "orvane/spec/yaml_reader.h"
#include "orvane/spec/yaml_writer.h"

namespace orvane::spec {
namespace {

// "v: {value}\n" as the writer puts it.
template <class F>
std::string one_entry(F&& value) {
  // The callback must write exactly one value after the key "v". The result keeps the trailing
  // newline, as in "v: 2.0\n".
  YamlWriter writer;
  writer.begin_mapping();
  writer.key("v");
  value(writer);
  writer.end_mapping();
  return writer.text();
}

// A deployment whose one init step holds the value under `v`: parameter values are read
// strictly, so a text there reads back as a text only if the writer quoted it where needed.
DeploymentSpec with_value(ParamValue value) {
  DeploymentSpec spec{"v1", "d", {}};
  ServiceSpec service;
  service.image.name = "x";
  // The env entry carries the same text when the value holds a string, and an empty text
  // otherwise, so string cases also round-trip through the environment.
  service.env.emplace("v", std::holds_alternative<std::string>(value.value) ? std::get<std::string>(value.value) : "");
  InitStep& step = service.init.steps.emplace_back();
  step.id = "a";
  step.uses = "b";
  step.with.emplace("v", std::move(value));
  spec.services.insert_or_assign("s", std::move(service));
  return spec;
}

// Each case is checked twice: the exact form under a nested key, then a round trip through a
// deployment. The table expects plain texts wherever they read back as text (yes and off stay
// plain, but true and False are quoted). Texts that would read as numbers, null or booleans, or
// that start with an indicator, are single-quoted. Control and special characters are
// double-quoted with escapes. Multi-line texts without edge spaces become literal blocks: for "
// a\nb", the leading space forces the indentation indicator, giving "|2-".
TEST(YamlWriter, StylesTextsSoTheyReadBackAsText) {
  const struct {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {"plain", "plain"},
      {"yes", "yes"},
      {"off", "off"},
      {"0 30 2 * * MON-FRI", "0 30 2 * * MON-FRI"},
      {"it's", "it's"},
      {"-a", "-a"},
      {"a:b", "a:b"},
      {"a#b", "a#b"},
      {"say \"hi\"", "say \"hi\""},
      {"\xc3\xa9 \xe2\x9c\x93", "\xc3\xa9 \xe2\x9c\x93"},
      {"8080", "'8080'"},
      {"true", "'true'"},
      {"False", "'False'"},
      {"", "''"},
      {"~", "'~'"},
      {"NULL", "'NULL'"},
      {"-12", "'-12'"},
      {"+7", "'+7'"},
      {"0x1F", "'0x1F'"},
      {"0o17", "'0o17'"},
      {"0b101", "'0b101'"},
      {"1.5", "'1.5'"},
      {"1e3", "'1e3'"},
      {".5", "'.5'"},
      {".inf", "'.inf'"},
      {"-.Inf", "'-.Inf'"},
      {"+.inf", "'+.inf'"},
      {".NaN", "'.NaN'"},
      {"012", "'012'"},
      {"-012", "'-012'"},
      {"*/5 * * * * *", "'*/5 * * * * *'"},
      {"'a", "'''a'"},
      {"\"a\"", "'\"a\"'"},
      {"#a", "'#a'"},
      {"@a", "'@a'"},
      {"`a", "'`a'"},
      {"%a", "'%a'"},
      {"!a", "'!a'"},
      {"&a", "'&a'"},
      {"|a", "'|a'"},
      {">a", "'>a'"},
      {"[a", "'[a'"},
      {"{a", "'{a'"},
      {",a", "',a'"},
      {"-", "'-'"},
      {"- a", "'- a'"},
      {"?", "'?'"},
      {": a", "': a'"},
      {"a:", "'a:'"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"---a", "'---a'"},
      {"...", "'...'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"a\tb", "\"a\\tb\""},
      {std::string_view("\0\a\b\v\f\r\x1b", 7), "\"\\0\\a\\b\\v\\f\\r\\e\""},
      {"\x01\x7f", "\"\\x01\\x7F\""},
      {"\xc2\x85\xc2\x9f", "\"\\N\\x9F\""},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "\"a\\Lb\\P\""},
      {"\xef\xbb\xbf" "a\xef\xbf\xbe\xef\xbf\xbf", "\"\\uFEFFa\\uFFFE\\uFFFF\""},
      {"\t\"\\\n", "\"\\t\\\"\\\\\\n\""},
      {"a \nb", "\"a \\nb\""},
      {"a\nb ", "\"a\\nb \""},
      {"a\nb", "|-\n    a\n    b"},
      {"a\n", "|\n    a"},
      {"a\n\n", "|+\n    a\n"},
      {"\n", "|2+\n"},
      {" a\nb", "|2-\n     a\n    b"},
      {"\na\n\nb", "|2-\n\n    a\n\n    b"},
  };
  for (const auto& c : cases) {
    std::string text(c.text);
    // Names the failing text in the test output, since one test runs all cases.
    SCOPED_TRACE(text);
    // The literal block's lines sit two columns past the key's.
    EXPECT_EQ(one_entry([&](YamlWriter& w) {
                w.begin_mapping();
                w.key("k");
                w.string(text);
                w.end_mapping();
              }),
              "v:\n  k: " + std::string(c.written) + "\n");
    // Whole specs are compared, so any field the writer loses or changes fails here, and the
    // printed YAML shows where.
    DeploymentSpec spec = with_value({text});
    EXPECT_EQ(read_deployment_yaml(to_yaml_string(spec)), spec) << to_yaml_string(spec);
  }
}

// Floats always carry a dot or an exponent so they read back as floats: 2.0 rather than 2, 1e15
// written in full, but 1e16 and 0.000001 switch to exponent form.
TEST(YamlWriter, Numbers) {
  const struct {
    double value;
    std::string_view written;
  } cases[] = {
      {2.0, "2.0"},           {0.0, "0.0"},         {-0.0, "-0.0"},     {0.25, "0.25"},
      {0.1, "0.1"},           {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.25e17, "1.25e17"}, {-2.5, "-2.5"},
      {123456.789, "123456.789"}, {5e-324, "5e-324"},
      {INFINITY, ".inf"},     {-INFINITY, "-.inf"}, {NAN, ".nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_entry([&](YamlWriter& w) { w.floating(c.value); }), "v: " + std::string(c.written) + "\n")
        << c.written;
    // NaN never equals itself, so a spec holding it could not compare equal; infinities are left
    // out of the round trip along with it.
    if (!std::isfinite(c.value)) continue;
    DeploymentSpec spec = with_value({c.value});
    EXPECT_EQ(read_deployment_yaml(to_yaml_string(spec)), spec) << c.written;
  }
  EXPECT_EQ(one_entry([](YamlWriter& w) { w.signed_integer(-3); }), "v: -3\n");
  // The largest 64-bit unsigned value must come out in full, without sign or exponent.
  EXPECT_EQ(one_entry([](YamlWriter& w) { w.unsigned_integer(18446744073709551615u); }), "v: 18446744073709551615\n");
}

// Sequences under a key start at the key's own column. A sequence inside a sequence begins on the
// dash line ("- - b"). Empty collections are written as [] and {}. A 129-character key and a
// two-line key both take the explicit "? key" and ": value" form.
TEST(YamlWriter, LayoutOfNestedCollections) {
  YamlWriter w;
  w.begin_mapping();
  w.key("list");
  w.begin_sequence();
  w.string("a");
  w.begin_sequence();
  w.string("b");
  w.begin_sequence();
  w.end_sequence();
  w.end_sequence();
  w.begin_mapping();
  w.key("k");
  w.string("x\ny");
  w.key("m");
  w.begin_sequence();
  w.null();
  w.end_sequence();
  w.end_mapping();
  w.begin_mapping();
  w.end_mapping();
  w.end_sequence();
  w.key("map");
  w.begin_mapping();
  w.key(std::string(129, 'k'));
  w.begin_mapping();
  w.key("a");
  w.boolean(true);
  w.key("b");
  w.boolean(false);
  w.end_mapping();
  // A key with a newline is written as a "? |-" literal block, with its value on the ":" line.
  w.key("two\nlines");
  w.string("v");
  w.key("empty");
  w.begin_mapping();
  w.end_mapping();
  w.end_mapping();
  w.end_mapping();
  EXPECT_EQ(w.text(),
            "list:\n"
            "- a\n"
            "- - b\n"
            "  - []\n"
            "- k: |-\n"
            "    x\n"
            "    y\n"
            "  m:\n"
            "  - null\n"
            "- {}\n"
            "map:\n"
            "  ? " + std::string(129, 'k') + "\n"
            "  : a: true\n"
            "    b: false\n"
            "  ? |-\n"
            "    two\n"
            "    lines\n"
            "  : v\n"
            "  empty: {}\n");

  // The same shapes read back through a deployment.
  DeploymentSpec spec = with_value({ParamValue::Map{
      {"list", {ParamValue::List{{std::string("a")}, {ParamValue::List{{std::string("b")}, {ParamValue::List{}}}},
                                 {ParamValue::Map{{"k", {std::string("x\ny")}}}}, {ParamValue::Map{}}}}},
      {std::string(129, 'k'), {ParamValue::Map{{"a", {true}}, {"b", {false}}}}},
      {"two\nlines", {std::string("v")}},
  }});
  // The same shapes go through the deployment reader and must compare equal after the round trip.
  EXPECT_EQ(read_deployment_yaml(to_yaml_string(spec)), spec) << to_yaml_string(spec);
}

// A service serialized inside other mappings indents from the writer's current depth. Defaults
// such as "rtype: service" and "depends: []" appear although they were never set.
TEST(YamlWriter, ServiceInTheMiddleOfADocument) {
  ServiceSpec service;
  service.image.name = "nginx";
  service.scale.variant = ScaleFixed{3};
  YamlWriter w;
  w.begin_mapping();
  w.key("outer");
  w.begin_mapping();
  w.key("web");
  serialize_yaml(service, w);
  w.end_mapping();
  w.end_mapping();
  // Substrings are searched rather than compared whole, so fields unrelated to the layout do not
  // matter.
  EXPECT_NE(w.text().find("\n  web:\n    rtype: service\n    image:\n      name: nginx\n"), std::string::npos)
      << w.text();
  EXPECT_NE(w.text().find("\n    scale:\n      mode: fixed\n      replicas: 3\n    depends: []\n"), std::string::npos);
}

TEST(YamlWriter, DumpOfADeployment) {
  EXPECT_EQ(to_yaml_string({"v1", "empty", {}}), "version: v1\ndeployment: empty\nservices: {}\n");
  DeploymentSpec spec = read_deployment_yaml(
      "version: v1\ndeployment: d\nservices:\n  web:\n    image: {name: nginx}\n    resources: {cpu: 2}\n"
      "    scale: {mode: manual}\n    node_selector: {}\n");
  std::string yaml = to_yaml_string(spec);
  // "cpu: 2" read from the input is written back as 2.0, and the absent memory is written as null.
  EXPECT_NE(yaml.find("\n    resources:\n      cpu: 2.0\n      memory: null\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\n    scale:\n      mode: manual\n    depends: []\n"), std::string::npos) << yaml;
  // node_mode is written as shared even though the input never gave it.
  EXPECT_TRUE(yaml.ends_with("\n    node_mode: shared\n    node_selector: {}\n")) << yaml;
}

}  // namespace
}  // namespace orvane::spec
