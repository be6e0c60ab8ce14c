// Init steps and the kinds of their parameter values.
#include <gtest/gtest.h>

#include "orvane/spec/records.h"
#include "spec_text.h"

namespace orvane::spec {
namespace {

using testing::read_service;
using testing::service_error;

// A step whose parameter p is written as given (on line 11, column 16).
std::string step(std::string_view p) {
  return "init:\n  steps:\n    - id: a\n      uses: b\n      with:\n        p: " + std::string(p);
}

// Reads the whole service and returns what p became in the first step's with map.
ParamValue param(std::string_view written) { return read_service(step(written)).init.steps.at(0).with.at("p"); }

TEST(InitStep, DefaultsAndRequiredKeys) {
  InitStep s = read_service(step("1")).init.steps.at(0);
  EXPECT_EQ(s.id, "a");
  EXPECT_EQ(s.uses, "b");
  // retry and timeout are optional and stay empty when not written; on_failure defaults to Fail.
  EXPECT_FALSE(s.retry);
  EXPECT_FALSE(s.timeout);
  EXPECT_EQ(s.on_failure, FailureAction::Fail);
  // uses accepts 1 as a string. An explicit retry of 0 is kept as a set value, unlike an absent
  // retry.
  EXPECT_EQ(read_service("init: {steps: [{id: a, uses: 1, retry: 0, on_failure: continue}]}").init.steps.at(0),
            (InitStep{"a", "1", {}, 0, std::nullopt, FailureAction::Continue}));
  // A null init, an empty map or steps with no value all read as an empty list of steps.
  for (std::string_view none : {"init:", "init: {}", "init: {steps: }"}) {
    EXPECT_TRUE(read_service(none).init.steps.empty()) << none;
  }
  // Each error starts with the dotted path to the failing key, list indexes in brackets, then the
  // message and its position in the full text. Variant names are lower case, so Warn is refused.
  // For retry, -1 is the wrong type, while 4294967296 (one past the u32 maximum) is an integer of
  // the wrong value.
  const struct {
    std::string_view init;
    std::string_view error;
  } refused[] = {
      {"init: {steps: [{}]}", "services.web.init.steps[0]: missing field `id` at line 6 column 20"},
      {"init: {steps: [{id: a}]}", "services.web.init.steps[0]: missing field `uses` at line 6 column 20"},
      {"init:\n  steps:\n    -", "services.web.init.steps[0]: missing field `id` at line 8 column 10"},
      {"init: {steps: ~}", "services.web.init.steps: invalid type: unit value, expected a sequence at line 6 column 19"},
      {"init: {step: []}", "services.web.init: unknown field `step`, expected `steps` at line 6 column 12"},
      {"init: {steps: [{id: a, uses: b, on_failure: Warn}]}",
       "services.web.init.steps[0].on_failure: unknown variant `Warn`, expected one of `fail`, `warn`, `continue` at "
       "line 6 column 49"},
      {"init: {steps: [{id: a, uses: b, retry: -1}]}",
       "services.web.init.steps[0].retry: invalid type: integer `-1`, expected u32 at line 6 column 44"},
      {"init: {steps: [{id: a, uses: b, retry: 4294967296}]}",
       "services.web.init.steps[0].retry: invalid value: integer `4294967296`, expected u32 at line 6 column 44"},
      {"init: {steps: [{id: a, uses: b, with: ~}]}",
       "services.web.init.steps[0].with: invalid type: unit value, expected a map at line 6 column 43"},
  };
  for (const auto& c : refused) EXPECT_EQ(service_error(c.init), c.error) << c.init;
}

// Plain scalars take a kind by their form. 0x1F90 is hex for 8080 and a leading plus is allowed,
// but 080 and yes stay strings while True becomes a boolean. .inf and .nan become null. A 40-digit
// integer becomes a double, but 1e400, 1_000 and bare inf stay strings. Standard tags force a
// kind: "!!int" turns quoted text into an integer, and "!!binary" keeps its text as a string. Map
// keys come back sorted, and a repeated key keeps its last value.
TEST(ParamValue, KeepsTheKindAsWritten) {
  using List = ParamValue::List;
  using Map = ParamValue::Map;
  const struct {
    std::string_view written;
    ParamValue value;
  } cases[] = {
      {"8080", {std::uint64_t{8080}}},
      {"0x1F90", {std::uint64_t{8080}}},
      {"+8080", {std::uint64_t{8080}}},
      {"\"8080\"", {std::string("8080")}},
      {"080", {std::string("080")}},
      {"-5", {std::int64_t{-5}}},
      {"1.0", {1.0}},
      {"1e3", {1000.0}},
      {"True", {true}},
      {"yes", {std::string("yes")}},
      {"2024-01-01", {std::string("2024-01-01")}},
      {"~", {}},
      {"null", {}},
      {"", {}},
      {".inf", {}},
      {".nan", {}},
      {"inf", {std::string("inf")}},
      {"1e400", {std::string("1e400")}},
      {"1_000", {std::string("1_000")}},
      {"18446744073709551615", {std::uint64_t{18446744073709551615u}}},
      {"-9223372036854775808", {std::int64_t{-9223372036854775807 - 1}}},
      {"1234567890123456789012345678901234567890", {1234567890123456789012345678901234567890.0}},
      {"!!str 8080", {std::string("8080")}},
      {"!!int \"8080\"", {std::uint64_t{8080}}},
      {"!!float 1", {1.0}},
      {"!!float .inf", {}},
      {"!!null ~", {}},
      {"!!binary aGk=", {std::string("aGk=")}},
      {"{b: 1, a: 2}", {Map{{"a", {std::uint64_t{2}}}, {"b", {std::uint64_t{1}}}}}},
      {"{a: 1, a: 2}", {Map{{"a", {std::uint64_t{2}}}}}},
      {"[1, x, [], {}]", {List{{std::uint64_t{1}}, {std::string("x")}, {List{}}, {Map{}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(param(c.written), c.value) << c.written;
  // The same last-value rule holds for repeated keys directly inside with.
  EXPECT_EQ(read_service("init: {steps: [{id: a, uses: b, with: {p: 1, p: 2}}]}").init.steps[0].with.at("p"),
            (ParamValue{std::uint64_t{2}}));
  // A custom tag on the with map itself is ignored, and its one entry is still read.
  EXPECT_EQ(read_service("init: {steps: [{id: a, uses: b, with: !tagged {p: 1}}]}").init.steps[0].with.size(), 1u);
}

TEST(ParamValue, Failures) {
  // Most cases fail at the value's start. Faults inside a map are reported at the offending key or
  // nested item instead.
  const std::string at = " at line 11 column 16";
  const struct {
    std::string_view written;
    std::string error;
  } cases[] = {
      {"18446744073709551616", "services.web.init.steps[0].with.p: JSON number out of range" + at},
      {"-9223372036854775809", "services.web.init.steps[0].with.p: JSON number out of range" + at},
      {"!ref abc", "services.web.init.steps[0].with.p: invalid type: enum, expected any valid JSON value" + at},
      {"!ref [1]", "services.web.init.steps[0].with.p: invalid type: enum, expected any valid JSON value" + at},
      {"!!bool yes", "services.web.init.steps[0].with.p: invalid value: string \"yes\", expected a boolean" + at},
      {"!!null", "services.web.init.steps[0].with.p: invalid value: string \"\", expected null" + at},
      {"!!int x", "services.web.init.steps[0].with.p: invalid value: string \"x\", expected an integer" + at},
      {"{[1]: a}", "services.web.init.steps[0].with.p: invalid type: sequence, expected a string key at line 11 column 17"},
      {"{a: 1, {b: 1}: a}", "services.web.init.steps[0].with.p: invalid type: map, expected a string at line 11 column 23"},
      {"{a: [!x 1]}", "services.web.init.steps[0].with.p.a[0]: invalid type: enum, expected any valid JSON value at line "
                      "11 column 21"},
  };
  // Integers past the u64 maximum or below the i64 minimum are refused rather than turned into
  // doubles. Custom tags such as !ref fail as enums, even nested in a list, and a standard tag
  // fails when its text does not fit its kind.
  for (const auto& c : cases) EXPECT_EQ(service_error(step(c.written)), c.error) << c.written;
}

}  // namespace
}  // namespace orvane::spec
