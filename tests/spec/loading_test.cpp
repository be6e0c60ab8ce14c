// Loading: the stages of from_yaml_str, the cross-service checks, the error values and texts.
#include "orvane/spec/loading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "orvane/spec/service_checks.h"
#include "orvane/spec/spec_error.h"
#include "orvane/spec/yaml_reader.h"

namespace orvane::spec {
namespace {

using K = ValidationErrorKind;

// The SpecError of loading the text; fails the test when the text loads.
SpecError load_error(std::string_view text) {
  // Only a SpecError is caught and returned. Any other exception leaves this helper and fails the
  // test on its own.
  try {
    from_yaml_str(text);
  } catch (const SpecError& e) {
    return e;
  }
  // The failure is non-fatal, so the returned error, with an empty path and a default error_code,
  // only lets the caller carry on and compare.
  ADD_FAILURE() << "loaded:\n" << text;
  return SpecError("", std::error_code());
}

// Every case appends its service entries, indented two spaces, under this header.
constexpr std::string_view kHead = "version: v1\ndeployment: demo\nservices:\n";

// Each kind's text is then checked inside ValidationError::what, which appends " at " and the
// path.
TEST(ValidationError, EveryKindDisplaysItsTextThenThePath) {
  const struct {
    ValidationErrorKind kind;
    std::string_view text;
  } cases[] = {
      {{K::InvalidVersion{"v2"}}, "invalid version (found: v2)"},
      {{K::EmptyDeploymentName{}}, "deployment name is empty"},
      {{K::EmptyServiceName{}}, "service name is empty"},
      {{K::EmptyImageName{}}, "image name is empty"},
      {{K::InvalidPort{70000}}, "port 70000 is out of valid range (1-65535)"},
      {{K::InvalidCpu{2}}, "CPU limit 2 is invalid (must be > 0)"},
      {{K::InvalidCpu{-0.5}}, "CPU limit -0.5 is invalid (must be > 0)"},
      {{K::InvalidCpu{-0.0}}, "CPU limit -0 is invalid (must be > 0)"},
      {{K::InvalidCpu{1e21}}, "CPU limit 1000000000000000000000 is invalid (must be > 0)"},
      {{K::InvalidCpu{0.1}}, "CPU limit 0.1 is invalid (must be > 0)"},
      {{K::InvalidCpu{std::numeric_limits<double>::quiet_NaN()}}, "CPU limit NaN is invalid (must be > 0)"},
      {{K::InvalidCpu{-std::numeric_limits<double>::infinity()}}, "CPU limit -inf is invalid (must be > 0)"},
      {{K::InvalidMemoryFormat{"5X"}}, "memory format '5X' is invalid"},
      {{K::InvalidDuration{"5"}}, "duration format '5' is invalid"},
      {{K::DuplicateEndpoint{"web"}}, "duplicate endpoint 'web'"},
      {{K::UnknownInitAction{"init.nope"}}, "unknown init action 'init.nope'"},
      {{K::UnknownDependency{"c"}}, "dependency references unknown service 'c'"},
      {{K::CircularDependency{"a", "b"}}, "circular dependency detected: 'a' depends on 'b'"},
      {{K::InvalidScaleRange{5, 2}}, "invalid scale range: min 5 > max 2"},
      {{K::EmptyScaleTargets{}}, "scale targets are empty in adaptive mode"},
      {{K::InvalidEnvVar{"1X"}}, "invalid environment variable name '1X'"},
      {{K::InvalidCronSchedule{"x", "why"}}, "invalid cron schedule 'x': why"},
      {{K::ScheduleOnlyForCron{}}, "schedule field is only valid for rtype: cron"},
      {{K::CronRequiresSchedule{}}, "rtype: cron requires a schedule field"},
      {{K::Generic{"as it is"}}, "as it is"},
      {{K::InsufficientNodes{3, 1, "label zone=a"}}, "insufficient nodes: need 3 but only 1 available - label zone=a"},
  };
  // The CPU cases pin the number text. An integral value has no decimal point (2). The sign of -0
  // is kept. 1e21 is spelled out in full with no exponent. NaN and -inf appear as words.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_string(c.kind), c.text);
    EXPECT_EQ(ValidationError(c.kind, "services.a.x").what(), std::string(c.text) + " at services.a.x");
  }
  // With an empty path, what() is only the kind's text, with no trailing " at ".
  EXPECT_STREQ(ValidationError({K::Generic{"m"}}, "").what(), "m");  // nothing dangles without a path
}

TEST(ValidationError, DebugFormNamesKindAndFields) {
  // The debug form names the kind, then its fields as name: value in braces, with strings quoted.
  EXPECT_EQ(debug_text(ValidationError({K::UnknownDependency{"c"}}, "services.a.depends")),
            "ValidationError { kind: UnknownDependency { service: \"c\" }, path: \"services.a.depends\" }");
  // A kind with no fields is shown by its bare name, with no braces.
  EXPECT_EQ(debug_text(K{K::CronRequiresSchedule{}}), "CronRequiresSchedule");
  // Quotes and the newline inside a string field are escaped in the debug form.
  EXPECT_EQ(debug_text(K{K::Generic{"a \"b\"\n"}}), "Generic { message: \"a \\\"b\\\"\\n\" }");
}

// These cases pin the rules. A service depending on itself loads, and so do a and b depending on
// each other, even with a repeated entry. Service names match case-sensitively. Endpoint names
// clash only within one service, and case-sensitively. A schedule is refused unless rtype is cron,
// including when rtype is left out.
TEST(ServiceChecks, ReportTheFirstFailureOfEachCheck) {
  const struct {
    std::string_view services;
    std::string_view error;  // empty: loads
  } cases[] = {
      {"  a: {image: {name: x}, depends: [{service: c}]}\n  b: {image: {name: x}}\n",
       "Validation error: dependency references unknown service 'c' at services.a.depends"},
      {"  a: {image: {name: x}, depends: [{service: a}]}\n", ""},
      {"  a: {image: {name: x}, depends: [{service: b}, {service: b}]}\n"
       "  b: {image: {name: x}, depends: [{service: a}]}\n",
       ""},
      {"  a: {image: {name: x}, depends: [{service: A}]}\n",
       "Validation error: dependency references unknown service 'A' at services.a.depends"},
      {"  a:\n    image: {name: x}\n    endpoints: [{name: web, protocol: http, port: 80}, "
       "{name: web, protocol: tcp, port: 81}]\n",
       "Validation error: duplicate endpoint 'web' at services.a.endpoints"},
      {"  a:\n    image: {name: x}\n    endpoints: [{name: web, protocol: http, port: 80}, "
       "{name: Web, protocol: http, port: 80}]\n",
       ""},
      {"  a: {image: {name: x}, endpoints: [{name: web, protocol: http, port: 80}]}\n"
       "  b: {image: {name: x}, endpoints: [{name: web, protocol: http, port: 80}]}\n",
       ""},
      {"  a: {image: {name: x}, rtype: cron}\n",
       "Validation error: rtype: cron requires a schedule field at services.a.schedule"},
      {"  a: {image: {name: x}, rtype: job, schedule: '0 0 12 * * *'}\n",
       "Validation error: schedule field is only valid for rtype: cron at services.a.schedule"},
      {"  a: {image: {name: x}, schedule: '0 0 12 * * *'}\n",
       "Validation error: schedule field is only valid for rtype: cron at services.a.schedule"},
      {"  a: {image: {name: x}, rtype: cron, schedule: '0 0 12 * * *'}\n", ""},
      // Dependencies before endpoints before schedules.
      {"  a:\n    image: {name: x}\n    rtype: cron\n    depends: [{service: z}]\n"
       "    endpoints: [{name: w, protocol: http, port: 1}, {name: w, protocol: http, port: 2}]\n",
       "Validation error: dependency references unknown service 'z' at services.a.depends"},
      {"  a:\n    image: {name: x}\n    endpoints: [{name: w, protocol: http, port: 1}, {name: w, protocol: http, "
       "port: 2}]\n  b: {image: {name: x}, rtype: cron}\n",
       "Validation error: duplicate endpoint 'w' at services.a.endpoints"},
  };
  for (const auto& c : cases) {
    // Each case is the shared header followed by its own services text.
    std::string text = std::string(kHead) + std::string(c.services);
    SCOPED_TRACE(text);
    if (c.error.empty()) {
      EXPECT_NO_THROW(from_yaml_str(text));
    } else {
      // load_error also fails the test if the text loads when an error was expected.
      SpecError e = load_error(text);
      // Every cross-service failure surfaces as a Validation SpecError. Its what() is "Validation
      // error: " followed by the ValidationError text and path.
      EXPECT_EQ(e.kind(), SpecError::Kind::Validation);
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// Each check alone, on a read specification that fails all three.
TEST(ServiceChecks, EachCheckReportsItsOwnKind) {
  // read_deployment_yaml reads without validating, so a record that breaks all three checks can be
  // built.
  DeploymentSpec spec = read_deployment_yaml(
      std::string(kHead) +
      "  a:\n    image: {name: x}\n    schedule: '@daily'\n    depends: [{service: z}]\n"
      "    endpoints: [{name: w, protocol: http, port: 1}, {name: w, protocol: http, port: 2}]\n");
  // Each validate_* function returns only its own first failure, or nullopt, whatever the other
  // checks would find.
  std::optional<ValidationError> dependency = validate_dependencies(spec);
  ASSERT_TRUE(dependency);
  EXPECT_TRUE(std::holds_alternative<K::UnknownDependency>(dependency->kind().variant));
  std::optional<ValidationError> endpoint = validate_endpoints(spec);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(std::get<K::DuplicateEndpoint>(endpoint->kind().variant).name, "w");
  EXPECT_EQ(endpoint->path(), "services.a.endpoints");
  std::optional<ValidationError> schedule = validate_schedules(spec);
  ASSERT_TRUE(schedule);
  EXPECT_TRUE(std::holds_alternative<K::ScheduleOnlyForCron>(schedule->kind().variant));
  EXPECT_EQ(schedule->path(), "services.a.schedule");

  // A document with no services key loads with an empty services set, and none of the checks has
  // anything to report.
  DeploymentSpec empty = from_yaml_str("version: v1\ndeployment: demo\n");
  EXPECT_FALSE(validate_dependencies(empty));
  EXPECT_FALSE(validate_endpoints(empty));
  EXPECT_FALSE(validate_schedules(empty));
}

TEST(FromYamlStr, StagesFailInOrder) {
  std::string valid = std::string(kHead) + "  a: {image: {name: x}}\n";
  const struct {
    std::string text;
    std::string_view error;
  } cases[] = {
      {"", "YAML parse error: missing field `version`"},
      {"# nothing\n", "YAML parse error: missing field `version` at line 2 column 1"},
      {valid + "---\n" + valid, "YAML parse error: deserializing from YAML containing more than one document is not supported"},
      {"---\n" + valid + "---\n", "YAML parse error: deserializing from YAML containing more than one document is not supported"},
      // A reading failure comes before a second document, even a malformed one.
      {std::string(kHead) + "  a: {image: {name: x}, imgae: 1}\n---\n: : [\n",
       "YAML parse error: services.a: unknown field `imgae`, expected one of `rtype`, `schedule`, `image`, "
       "`resources`, `env`, `command`, `network`, `endpoints`, `scale`, `depends`, `health`, `init`, `errors`, "
       "`devices`, `storage`, `capabilities`, `privileged`, `node_mode`, `node_selector` at line 4 column 25"},
      // A second document comes before any field rule.
      {"version: v2\ndeployment: demo\n---\n",
       "YAML parse error: deserializing from YAML containing more than one document is not supported"},
      // The field rules, all at once, come before the cross-service checks.
      {"version: v2\ndeployment: demo\nservices:\n  a: {image: {name: x}, depends: [{service: c}]}\n",
       "Validation error: version: version must be 'v1', found 'v2'"},
      {"version: v1\ndeployment: d\nservices:\n  a: {image: {name: ' '}, rtype: cron}\n",
       "Validation error: deployment: deployment name must be 3-63 characters\n"
       "services[0].image.name: image name cannot be empty"},
  };
  // The last case shows two field rules reported together, one per line. The path for the image
  // uses the service index (services[0]) rather than its name. A name of only a space counts as
  // empty, and "d" fails the 3-63 length rule. The cron without a schedule is never reported,
  // because the cross-service checks do not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(load_error(c.text).what()), c.error);
  }
  // An explicit start marker, an end marker and a trailing comment still make one document.
  EXPECT_EQ(from_yaml_str("---\n" + valid + "...\n# done\n").services.size(), 1u);
}

// The cause travels as the nested exception, and as the value the error holds.
TEST(SpecError, HoldsItsCauseAndNestsIt) {
  // A reading failure gives kind YamlError and exposes the ReadError. validation_error is null,
  // and the same ReadError is nested for rethrow_if_nested.
  try {
    from_yaml_str("deployment: d\n");
    FAIL();
  } catch (const SpecError& e) {
    EXPECT_EQ(e.kind(), SpecError::Kind::YamlError);
    ASSERT_NE(e.read_error(), nullptr);
    EXPECT_EQ(e.read_error()->message(), "missing field `version`");
    EXPECT_EQ(e.validation_error(), nullptr);
    // The debug form of a read error leaves out line and column when the error has no position.
    EXPECT_EQ(debug_text(e), "YamlError(Error(\"missing field `version`\"))");
    EXPECT_THROW(std::rethrow_if_nested(e), ReadError);
  }
  try {
    from_yaml_str(std::string(kHead) + "  a: {image: {name: x}, depends: [{service: c}]}\n");
    FAIL();
  } catch (const SpecError& e) {
    // For a validation failure, the nested ValidationError's what() lacks the "Validation error: "
    // prefix that the SpecError adds.
    ASSERT_NE(e.validation_error(), nullptr);
    EXPECT_EQ(e.validation_error()->path(), "services.a.depends");
    EXPECT_EQ(std::get<K::UnknownDependency>(e.validation_error()->kind().variant).service, "c");
    EXPECT_EQ(debug_text(e),
              "Validation(ValidationError { kind: UnknownDependency { service: \"c\" }, path: \"services.a.depends\" "
              "})");
    try {
      std::rethrow_if_nested(e);
      FAIL();
    } catch (const ValidationError& cause) {
      EXPECT_STREQ(cause.what(), "dependency references unknown service 'c' at services.a.depends");
    }
  }
  try {
    from_yaml_str(std::string(kHead) + "  a:\n    image: {name: x}\n    scale: {mode: fixed}\n");
    FAIL();
  } catch (const SpecError& e) {
    // When the read error has a position, the debug form adds line and column as named fields.
    EXPECT_EQ(debug_text(e), "YamlError(Error(\"services.a: missing field `replicas`\", line: 5, column: 5))");
  }
}

TEST(SpecError, IoKindFromAFailedRead) {
  // The file name is expected not to exist. The error_code overload of file_size reports the
  // failure through error and returns uintmax_t(-1) instead of throwing.
  std::filesystem::path missing = std::filesystem::temp_directory_path() / "orvane-no-such-spec.yaml";
  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size(missing, error), static_cast<std::uintmax_t>(-1));
  ASSERT_TRUE(error);
  // Building a SpecError from a path and an error_code gives the Io kind. The message is "IO error
  // reading <path>: " followed by the system's text for the code.
  SpecError e(missing.string(), error);
  EXPECT_EQ(e.kind(), SpecError::Kind::Io);
  EXPECT_EQ(e.what(), "IO error reading " + missing.string() + ": No such file or directory");
  EXPECT_EQ(e.path(), missing.string());
  EXPECT_EQ(e.io_error(), error);
  EXPECT_EQ(e.read_error(), nullptr);
  try {
    // throw_spec_error throws the error with a std::system_error nested inside, and that nested
    // error carries the same code.
    throw_spec_error(e);
  } catch (const SpecError& thrown) {
    try {
      std::rethrow_if_nested(thrown);
      FAIL();
    } catch (const std::system_error& cause) {
      EXPECT_EQ(cause.code(), error);
    }
  }
}

// A specification read otherwise is validated alone by the same stages.
TEST(ValidateDeployment, ValidatesARecordBuiltInCode) {
  // A record built in code goes through the same checks in validate_deployment. An unknown
  // dependency fails it, and adding the missing "db" service lets it pass.
  DeploymentSpec spec{"v1", "demo", {}};
  ServiceSpec service;
  service.image.name = "nginx";
  service.depends.push_back(DependsSpec{"db"});
  spec.services.insert_or_assign("web", service);
  try {
    validate_deployment(spec);
    FAIL();
  } catch (const SpecError& e) {
    EXPECT_STREQ(e.what(), "Validation error: dependency references unknown service 'db' at services.web.depends");
  }
  ServiceSpec db;
  db.image.name = "postgres";
  spec.services.insert_or_assign("db", db);
  EXPECT_NO_THROW(validate_deployment(spec));
}

}  // namespace
}  // namespace orvane::spec
