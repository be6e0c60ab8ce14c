#pragma once
// The scaling decision for one service at a time: each evaluation feeds the newest metrics
// into exponentially smoothed values and applies the rule of the service's scale mode.
// Adaptive services move by one replica per decision; the caller carries a decision out and
// reports back with record_scale_action, which starts the cooldown. It only decides.
// Thread-safe: every call holds the state lock for its whole (short, non-suspending) work.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "orvane/core/guarded.h"
#include "orvane/scheduler/clock.h"
#include "orvane/scheduler/metrics_collector.h"
#include "orvane/spec/records.h"

namespace orvane::scheduler {

// The first sample is taken as it comes; later ones weigh `factor` against the old value.
struct SmoothedValue {
  double value = 0;
  double factor = 0.3;
  bool initialized = false;

  void update(double sample);
};

struct ScalingDecision {
  enum class Kind : std::uint8_t { ScaleUp, ScaleDown, NoChange, Blocked };
  Kind kind = Kind::NoChange;
  std::uint32_t from = 0;  // ScaleUp and ScaleDown only
  std::uint32_t to = 0;
  std::string reason;

  static ScalingDecision scale_up(std::uint32_t from, std::uint32_t to, std::string reason);
  static ScalingDecision scale_down(std::uint32_t from, std::uint32_t to, std::string reason);
  static ScalingDecision no_change(std::string reason);
  static ScalingDecision blocked(std::string reason);
  bool operator==(const ScalingDecision&) const = default;
};

// `ScaleUp { from: 2, to: 3, reason: "CPU 91.2% >= 80%" }`, `Blocked { reason: "..." }`: the
// form logs show.
std::string debug_text(const ScalingDecision& decision);

struct ServiceScaleState {
  spec::ScaleSpec scale;
  std::chrono::nanoseconds cooldown{0};
  std::optional<std::chrono::steady_clock::time_point> last_scale_time;
  SmoothedValue cpu;
  SmoothedValue memory;
  SmoothedValue rps;
  // As registered, then as recorded: scaling by other means is not seen.
  std::uint32_t current_replicas = 0;
};

class Autoscaler {
 public:
  static constexpr double kSmoothingFactor = 0.3;
  static constexpr std::chrono::seconds kDefaultCooldown{30};

  explicit Autoscaler(MonotonicClock clock = steady_clock());

  // Replaces any earlier state of the name whole, smoothing and cooldown included.
  void register_service(const std::string& service, const spec::ScaleSpec& scale, std::uint32_t initial_replicas);

  // Advances the smoothing whatever the outcome. Throws SchedulerError(ServiceNotFound) for a
  // service never registered.
  ScalingDecision evaluate(const std::string& service, const AggregatedMetrics& metrics);

  // The rule of an adaptive service outside its cooldown, on smoothed values. A rate target
  // without a rate is ignored.
  static ScalingDecision evaluate_adaptive(std::uint32_t current, std::uint32_t min, std::uint32_t max,
                                           const spec::ScaleTargets& targets, std::optional<double> rps, double cpu,
                                           double memory);

  // Sets the replica count and starts the cooldown. Throws SchedulerError(ServiceNotFound).
  void record_scale_action(const std::string& service, std::uint32_t replicas);

  std::optional<ServiceScaleState> state(const std::string& service) const;

 private:
  MonotonicClock clock_;
  core::Guarded<std::unordered_map<std::string, ServiceScaleState>> states_;
};

// The effective cooldown of a scale specification: its own for an adaptive one that gives it,
// otherwise 30 s.
std::chrono::nanoseconds effective_cooldown(const spec::ScaleSpec& scale);

}  // namespace orvane::scheduler
