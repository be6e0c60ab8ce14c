/*
 * Checks the field rules that run on an already-read deployment. It covers the standalone name,
 * memory and cron validators, then validate_fields over whole deployments, single services and a
 * bare image. Texts first go through read_deployment_yaml, so each rule sees a parsed record
 * rather than raw YAML. Most cases compare render(), which joins failures as "path: message" lines
 * and is empty when every rule passes. The last test walks the FieldFailures tree itself, to reach
 * the codes and params each failure keeps.
 */
#include "orvane/spec/field_rules.h"

#include <gtest/gtest.h>

#include "spec_text.h"

namespace orvane::spec {
namespace {

using testing::service_text;

// The rendered failures of a text, empty when every rule passes.
std::string failures_of(std::string_view text) { return validate_fields(read_deployment_yaml(text)).render(); }
// Wraps a service body in the shared deployment text from spec_text.h. Its failures therefore
// render under services[0], the only service in that text.
std::string service_failures(std::string_view body) { return failures_of(service_text(body)); }

TEST(DeploymentName, AcceptsThreeToSixtyThreeLettersDigitsAndHyphens) {
  // The rule counts bytes and allows upper case, a trailing hyphen, doubled hyphens and a leading
  // digit. Both ends of the range pass: 3 bytes ("abc") and 63 bytes.
  for (std::string name : {std::string("abc"), std::string(63, 'a'), std::string("ABC-123-"), std::string("a--b"),
                           std::string("0ab")}) {
    EXPECT_EQ(validate_deployment_name(name), std::nullopt) << name;
  }
}

// The checks run in a fixed order: length, then first character, then every other character. ""
// and "ab" stop at length before any character is looked at. "-abc" has 4 bytes, so it passes
// length and fails on its start.
TEST(DeploymentName, RefusesByTheFirstBrokenStep) {
  constexpr std::string_view kLength = "deployment name must be 3-63 characters";
  constexpr std::string_view kStart = "deployment name must start with alphanumeric character";
  constexpr std::string_view kCharacters = "deployment name can only contain alphanumeric characters and hyphens";
  const struct {
    std::string name;
    std::string_view message;
  } cases[] = {
      {"ab", kLength},
      {std::string(64, 'a'), kLength},
      {"", kLength},
      {"-abc", kStart},
      {"_abc", kStart},
      {"\xc3\xa9" "abc", kStart},
      {"ab_c", kCharacters},
      {"ab c", kCharacters},
      {"caf\xc3\xa9", kCharacters},
      {"a" + std::string(60, 'b') + "\xc3\xa9", kCharacters},  // 63 bytes
  };
  // The last case is exactly 63 bytes with a non-ASCII tail. It passes the length step and starts
  // with 'a', so only the character step can refuse it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FieldFailure> failure = validate_deployment_name(c.name);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, "invalid_deployment_name");
    EXPECT_EQ(failure->message, c.message);
    // The failure keeps the refused name under the "value" param as a string ParamValue, including
    // when the name is empty.
    EXPECT_EQ(failure->params.at("value"), ParamValue{c.name});
  }
}

TEST(MemoryFormat, AcceptsAPositiveNumberWithABinarySuffix) {
  // The number may carry one plus sign and leading zeros. 18446744073709551615 is the largest
  // unsigned 64-bit value, so it is the largest number accepted.
  for (std::string_view memory : {"512Mi", "+4Gi", "0010Ki", "1Ti", "18446744073709551615Ki"}) {
    EXPECT_EQ(validate_memory_format(memory), std::nullopt) << memory;
  }
}

TEST(MemoryFormat, RefusesWithTheSuffixOrTheNumberMessage) {
  // suffix_message is true when the text does not end in one of the four exact, case-sensitive
  // suffixes; a trailing space also counts as no suffix. Otherwise the number before the suffix is
  // judged, and that message has no hint. "Ki" and "+Ki" have no digits. "0Mi" is not positive. "
  // 512Mi" has a space inside the number part. 18446744073709551616Ki is one past the unsigned
  // 64-bit maximum.
  const struct {
    std::string_view memory;
    bool suffix_message;
  } cases[] = {
      {"512M", true},  {"512mi", true}, {"512MI", true}, {"512Mi ", true}, {"512", true},
      {"", true},      {"Ki", false},   {"0Mi", false},  {"-1Gi", false}, {"1.5Gi", false},
      {" 512Mi", false}, {"+Ki", false}, {"++1Ki", false}, {"18446744073709551616Ki", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    std::optional<FieldFailure> failure = validate_memory_format(c.memory);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, "invalid_memory_format");
    // Both messages quote the raw text in single quotes; the suffix failure only appends the hint
    // after it.
    std::string quoted = "invalid memory format: '" + std::string(c.memory) + "'";
    EXPECT_EQ(failure->message, c.suffix_message ? quoted + " (use Ki, Mi, Gi, or Ti suffix)" : quoted);
  }
}

TEST(CronScheduleRule, QuotesTheScheduleAndTheParsersReason) {
  // A six-field expression whose second field is minutes passes. The failing case puts 60 in that
  // minutes field.
  EXPECT_EQ(validate_cron_schedule("0 0 12 * * *"), std::nullopt);
  std::optional<FieldFailure> failure = validate_cron_schedule("0 60 * * * *");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "invalid_cron_schedule");
  // The message quotes the schedule, then adds the parser's own text after the colon: the
  // expression, a caret line and the parser's reason.
  EXPECT_EQ(failure->message,
            "invalid cron schedule '0 60 * * * *': 0 60 * * * *\n  ^\nMinutes must be less than 59. ('60' specified.)");
}

// Each rule through a whole read deployment, and where its failure renders.
TEST(FieldRules, ServiceRulesRenderUnderTheServiceIndex) {
  // CPU must compare greater than zero. So 0, -0.0 and NaN fail and print as 0, -0 and NaN, while
  // .inf passes. An endpoint name fails only when empty, so a single space passes; port 0 fails
  // and 65535 passes. Scale min equal to max passes, and fixed mode with zero replicas draws no
  // failure. The schedule rule judges any service that has a schedule. A five-field expression and
  // the upper-case "@WEEKLY" fail, while "@weekly" passes.
  const struct {
    std::string_view body;
    std::string_view rendered;  // empty: passes
  } cases[] = {
      {"resources: {cpu: 0.5, memory: 512Mi}", ""},
      {"resources: {cpu: 0}", "services[0].resources.cpu: CPU limit must be > 0, found 0"},
      {"resources: {cpu: -0.5}", "services[0].resources.cpu: CPU limit must be > 0, found -0.5"},
      {"resources: {cpu: -0.0}", "services[0].resources.cpu: CPU limit must be > 0, found -0"},
      {"resources: {cpu: .nan}", "services[0].resources.cpu: CPU limit must be > 0, found NaN"},
      {"resources: {cpu: .inf}", ""},
      {"resources: {memory: 512M}",
       "services[0].resources.memory: invalid memory format: '512M' (use Ki, Mi, Gi, or Ti suffix)"},
      {"resources: {memory: 0Mi}", "services[0].resources.memory: invalid memory format: '0Mi'"},
      {"endpoints: [{name: ' ', protocol: http, port: 65535}]", ""},
      {"endpoints: [{name: '', protocol: http, port: 80}]", "services[0].endpoints[0].name: endpoint name cannot be empty"},
      {"endpoints: [{name: a, protocol: http, port: 80}, {name: b, protocol: tcp, port: 0}]",
       "services[0].endpoints[1].port: port must be between 1-65535"},
      {"scale: {mode: adaptive, min: 5, max: 2}", "services[0].scale: scale min (5) cannot be greater than max (2)"},
      {"scale: {mode: adaptive, min: 2, max: 2}", ""},
      {"scale: {mode: fixed, replicas: 0}", ""},
      {"schedule: '0 0 12 * * *'", ""},  // whatever the rtype: the schedule check judges that
      {"schedule: '*/5 * * * *'", "services[0].schedule: invalid cron schedule '*/5 * * * *': */5 * * * *\n"
                                  "           ^\n"},
      {"schedule: '@WEEKLY'", "services[0].schedule: invalid cron schedule '@WEEKLY': @WEEKLY\n^\n"},
      {"rtype: cron\nschedule: '0 0 9 * * MON-FRI'", ""},
      {"rtype: cron\nschedule: '@weekly'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(service_failures(c.body), c.rendered);
  }
}

// A name fails only when every character is Unicode White_Space, so non-ASCII spaces count as
// blank too. Leading and trailing spaces around other text still pass.
TEST(FieldRules, ImageNameNeedsACharacterThatIsNotWhiteSpace) {
  const struct {
    std::string_view name;
    bool passes;
  } cases[] = {
      {"nginx", true}, {" x ", true}, {"\xc3\xa9", true}, {"", false}, {"   ", false},
      {"\t\n", false}, {"\xc2\xa0", false},           // no-break space
      {"\xe2\x80\x83\xe3\x80\x80", false},             // em space, ideographic space
      {"\xe2\x80\x8b", true},                          // zero-width space is no White_Space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // validate_fields also takes an ImageSpec alone. Its failure path is then just "name", with no
    // services prefix.
    FieldFailures failures = validate_fields(ImageSpec{std::string(c.name)});
    EXPECT_EQ(failures.empty(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(failures.render(), "name: image name cannot be empty");
    }
  }
}

// Failures come out in document order: deployment fields first, then services by index, each in
// field order. Service b has none and adds no line, but c still renders as services[2]. The
// deployment name "x" is one character, under the minimum of 3.
TEST(FieldRules, DeploymentCollectsEveryFailureOfEveryService) {
  std::string text =
      "version: v2\ndeployment: x\nservices:\n"
      "  a:\n    image: {name: ''}\n    resources: {cpu: -1}\n"
      "  b:\n    image: {name: nginx}\n"
      "  c:\n    image: {name: nginx}\n    endpoints: [{name: '', protocol: http, port: 0}]\n"
      "    scale: {mode: adaptive, min: 3, max: 1}\n";
  EXPECT_EQ(failures_of(text),
            "version: version must be 'v1', found 'v2'\n"
            "deployment: deployment name must be 3-63 characters\n"
            "services[0].image.name: image name cannot be empty\n"
            "services[0].resources.cpu: CPU limit must be > 0, found -1\n"
            "services[2].endpoints[0].name: endpoint name cannot be empty\n"
            "services[2].endpoints[0].port: port must be between 1-65535\n"
            "services[2].scale: scale min (3) cannot be greater than max (1)");
  // The version must equal "v1" exactly; the leading space is not trimmed before the compare.
  EXPECT_EQ(failures_of("version: ' v1'\ndeployment: ok-name\n"), "version: version must be 'v1', found ' v1'");
  // "demo" has four characters, inside 3-63, and no services are written, so nothing renders.
  EXPECT_EQ(failures_of("version: v1\ndeployment: demo\n"), "");
}

TEST(FieldRules, FailuresKeepTheValueThatFailed) {
  DeploymentSpec spec = read_deployment_yaml(
      service_text("endpoints: [{name: '', protocol: http, port: 0}]\n"
                   "scale: {mode: adaptive, min: 3, max: 1, targets: {cpu: 70}}"));
  // Validating the service alone makes entries() hold only its failing fields, endpoints first and
  // then scale, each paired with its FieldFailures entry.
  FieldFailures service = validate_fields(*spec.services.find("web"));
  ASSERT_EQ(service.entries().size(), 2u);
  // Endpoints are a list, so their entry holds Elements, one FieldFailures per endpoint. Scale is
  // a leaf record, so its entry holds Fields, the failures of that field itself.
  const auto& endpoints = std::get<FieldFailures::Entry::Elements>(service.entries()[0].second.value);
  const auto& name = std::get<FieldFailures::Entry::Fields>(endpoints.at(0).entries()[0].second.value).at(0);
  // The empty endpoint name reports code "length" with min 1 and the empty value, although it
  // renders as "endpoint name cannot be empty".
  EXPECT_EQ(name.code, "length");
  EXPECT_EQ(name.params, (ParamValue::Map{{"value", ParamValue{std::string()}}, {"min", ParamValue{std::uint64_t{1}}}}));
  const auto& scale = std::get<FieldFailures::Entry::Fields>(service.entries()[1].second.value).at(0);
  EXPECT_EQ(scale.code, "invalid_scale_range");
  // The "value" param holds the whole scale record as a map. Unset options such as cooldown,
  // memory and rps appear as null ParamValues.
  ParamValue::Map targets{{"cpu", ParamValue{std::uint64_t{70}}}, {"memory", ParamValue{}}, {"rps", ParamValue{}}};
  EXPECT_EQ(scale.params.at("value"), (ParamValue{ParamValue::Map{{"mode", ParamValue{std::string("adaptive")}},
                                                                  {"min", ParamValue{std::uint64_t{3}}},
                                                                  {"max", ParamValue{std::uint64_t{1}}},
                                                                  {"cooldown", ParamValue{}},
                                                                  {"targets", ParamValue{targets}}}}));
}

}  // namespace
}  // namespace orvane::spec
