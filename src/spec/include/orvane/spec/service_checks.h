#pragma once
// The checks that look across the services of a deployment, each stopping at the first failure.
// They run after the field rules have passed, in the order declared here. Services are visited in
// the deployment's order; stateless, the specification is only read.

#include <optional>

#include "orvane/spec/records.h"
#include "orvane/spec/validation_error.h"

namespace orvane::spec {

// Every dependency names a service of the deployment (a service may name itself; cycles are not
// looked for): else UnknownDependency at "services.{name}.depends".
std::optional<ValidationError> validate_dependencies(const DeploymentSpec& deployment);

// Endpoint names are unique within each service, compared exactly: else DuplicateEndpoint at
// "services.{name}.endpoints".
std::optional<ValidationError> validate_endpoints(const DeploymentSpec& deployment);

// A cron service has a schedule and no other service has one: else CronRequiresSchedule or
// ScheduleOnlyForCron at "services.{name}.schedule". Whether the schedule parses is a field rule.
std::optional<ValidationError> validate_schedules(const DeploymentSpec& deployment);

}  // namespace orvane::spec
