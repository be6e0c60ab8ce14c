#pragma once
// Loading a deployment specification: reading, defaults, then validation. Stateless: any number
// of calls may run at once on different threads.

#include <string_view>

#include "orvane/spec/records.h"

namespace orvane::spec {

// The one document of the UTF-8 text as a validated DeploymentSpec with every default filled in.
// Throws SpecError (with its cause nested): YamlError for the first reading failure, or for a
// second document; else Validation, for all failed field rules at once (a Generic error with the
// empty path) or, once they pass, for the first failure of the dependency, endpoint and schedule
// checks, in this order. Never the Io kind.
DeploymentSpec from_yaml_str(std::string_view text);

// The validation of from_yaml_str alone, for a specification read otherwise (from JSON).
// Throws SpecError of the Validation kind.
void validate_deployment(const DeploymentSpec& deployment);

}  // namespace orvane::spec
