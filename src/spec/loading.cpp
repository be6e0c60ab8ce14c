/*
 * Loads a deployment from YAML text and validates it. A ReadError from reading is rethrown as a
 * SpecError through throw_spec_error. Then the field rules run and all their failures are thrown
 * together. Only if none fail do the dependency, endpoint and schedule checks run, in that order,
 * and the first failure is thrown.
 */
#include "orvane/spec/loading.h"

#include "orvane/spec/field_rules.h"
#include "orvane/spec/service_checks.h"
#include "orvane/spec/spec_error.h"
#include "orvane/spec/yaml_reader.h"

namespace orvane::spec {

DeploymentSpec from_yaml_str(std::string_view text) {
  DeploymentSpec deployment;
  try {
    deployment = read_deployment_yaml(text);
  } catch (ReadError& e) {
    throw_spec_error(SpecError(std::move(e)));
  }
  validate_deployment(deployment);
  return deployment;
}

void validate_deployment(const DeploymentSpec& deployment) {
  FieldFailures failures = validate_fields(deployment);
  if (!failures.empty()) {
    throw_spec_error(SpecError(ValidationError({ValidationErrorKind::Generic{failures.render()}}, "")));
  }
  for (auto check : {validate_dependencies, validate_endpoints, validate_schedules}) {
    if (std::optional<ValidationError> failure = check(deployment)) throw_spec_error(SpecError(std::move(*failure)));
  }
}

}  // namespace orvane::spec
