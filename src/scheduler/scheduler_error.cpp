#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

const char* prefix(SchedulerError::Kind kind) {
  using Kind = SchedulerError::Kind;
  switch (kind) {
    case Kind::MetricsCollection: return "Metrics collection failed: ";
    case Kind::Autoscaling: return "Autoscaling error: ";
    case Kind::Raft: return "Raft consensus error: ";
    case Kind::ServiceNotFound: return "Service not found: ";
    case Kind::InvalidConfig: return "Invalid configuration: ";
    case Kind::CooldownActive: return "Cooldown period active for service: ";
    case Kind::ScaleBoundsExceeded: return "Scale bounds exceeded: ";
    case Kind::Storage: return "Storage error: ";
    case Kind::Network: return "Network error: ";
    case Kind::Io: return "IO error: ";
  }
  return "";
}

}  // namespace

SchedulerError::SchedulerError(Kind kind, const std::string& detail)
    : std::runtime_error(prefix(kind) + detail), kind_(kind) {}

}  // namespace orvane::scheduler
