#pragma once
// The error of the scheduler component (autoscaling decisions, metrics collection, and later
// consensus). what() is the fixed text of the kind followed by the detail.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::scheduler {

class SchedulerError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    MetricsCollection,    // "Metrics collection failed: "
    Autoscaling,          // "Autoscaling error: "
    Raft,                 // "Raft consensus error: "
    ServiceNotFound,      // "Service not found: "
    InvalidConfig,        // "Invalid configuration: "
    CooldownActive,       // "Cooldown period active for service: "
    ScaleBoundsExceeded,  // "Scale bounds exceeded: "
    Storage,              // "Storage error: "
    Network,              // "Network error: "
    Io,                   // "IO error: "
  };

  SchedulerError(Kind kind, const std::string& detail);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace orvane::scheduler
