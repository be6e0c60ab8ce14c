#pragma once
// The error of the scheduler component (autoscaling decisions, metrics collection, consensus).
// what() is the fixed text of the kind followed by the detail; an Io error's detail is the I/O
// error's own text, and that error travels nested as its cause.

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
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

// `Raft("text")`: the kind's name and the detail in quotes.
std::string debug_text(const SchedulerError& error);

}  // namespace orvane::scheduler
