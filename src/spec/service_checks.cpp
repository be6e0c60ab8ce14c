/*
 * Checks a whole DeploymentSpec after it has been read. Each function walks deployment.services
 * and returns the first problem it finds as a ValidationError, or nullopt when there is none.
 * Every path it reports has the form "services.<name>.<key>".
 */
#include "orvane/spec/service_checks.h"

#include <string>
#include <unordered_set>

namespace orvane::spec {
namespace {

std::string service_path(const std::string& name, std::string_view key) {
  return "services." + name + "." + std::string(key);
}

}  // namespace

std::optional<ValidationError> validate_dependencies(const DeploymentSpec& deployment) {
  for (const auto& [name, service] : deployment.services) {
    for (const DependsSpec& dependency : service.depends) {
      // A dependency only has to name some service in the same deployment, so a service that lists
      // itself passes.
      if (!deployment.services.contains(dependency.service)) {
        return ValidationError({ValidationErrorKind::UnknownDependency{dependency.service}},
                               service_path(name, "depends"));
      }
    }
  }
  return std::nullopt;
}

std::optional<ValidationError> validate_endpoints(const DeploymentSpec& deployment) {
  for (const auto& [name, service] : deployment.services) {
    // seen is rebuilt for each service, so two services may use the same endpoint name. The views
    // stay valid because they point into service.endpoints for the whole loop.
    std::unordered_set<std::string_view> seen;
    for (const EndpointSpec& endpoint : service.endpoints) {
      if (!seen.insert(endpoint.name).second) {
        return ValidationError({ValidationErrorKind::DuplicateEndpoint{endpoint.name}},
                               service_path(name, "endpoints"));
      }
    }
  }
  return std::nullopt;
}

std::optional<ValidationError> validate_schedules(const DeploymentSpec& deployment) {
  for (const auto& [name, service] : deployment.services) {
    // A schedule must be present exactly when rtype is Cron. A missing one and a stray one are
    // reported as different kinds at the same path.
    bool cron = service.rtype == ResourceType::Cron;
    if (cron && !service.schedule) {
      return ValidationError({ValidationErrorKind::CronRequiresSchedule{}}, service_path(name, "schedule"));
    }
    if (!cron && service.schedule) {
      return ValidationError({ValidationErrorKind::ScheduleOnlyForCron{}}, service_path(name, "schedule"));
    }
  }
  return std::nullopt;
}

}  // namespace orvane::spec
