/*
 * Gives each scheduler error kind a message prefix and a name. The exception text is the prefix
 * followed by the detail, while debug_text shows the kind name with the detail quoted. Both
 * switches cover all ten kinds, so their trailing empty string is reached only by a value outside
 * the enum.
 */
#include "orvane/scheduler/scheduler_error.h"

#include "orvane/core/debug_text.h"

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

const char* name(SchedulerError::Kind kind) {
  using Kind = SchedulerError::Kind;
  switch (kind) {
    case Kind::MetricsCollection: return "MetricsCollection";
    case Kind::Autoscaling: return "Autoscaling";
    case Kind::Raft: return "Raft";
    case Kind::ServiceNotFound: return "ServiceNotFound";
    case Kind::InvalidConfig: return "InvalidConfig";
    case Kind::CooldownActive: return "CooldownActive";
    case Kind::ScaleBoundsExceeded: return "ScaleBoundsExceeded";
    case Kind::Storage: return "Storage";
    case Kind::Network: return "Network";
    case Kind::Io: return "Io";
  }
  return "";
}

}  // namespace

// For example, Kind::Storage with "disk full" gives the exception text "Storage error: disk full",
// while detail() keeps "disk full" alone.
SchedulerError::SchedulerError(Kind kind, const std::string& detail)
    : std::runtime_error(prefix(kind) + detail), kind_(kind), detail_(detail) {}

// For example, Kind::Io with detail d gives Io( followed by core::quoted(d) and a closing
// parenthesis.
std::string debug_text(const SchedulerError& error) {
  return std::string(name(error.kind())) + "(" + core::quoted(error.detail()) + ")";
}

}  // namespace orvane::scheduler
