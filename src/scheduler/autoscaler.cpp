/*
 * Decides replica changes for registered services from periodic metrics. Per-service state lives
 * in states_ and is only touched inside its read and write callbacks. Callers register a service,
 * then call evaluate with each metrics sample to get a ScalingDecision. After applying a change
 * they call record_scale_action, which stores the new replica count and starts the cooldown.
 * Adaptive evaluation smooths CPU, memory and request rate with exponential moving averages and
 * moves at most one replica per decision.
 */
#include "orvane/scheduler/autoscaler.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "orvane/core/debug_text.h"
#include "orvane/observability/log.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

namespace obs = orvane::observability;
constexpr std::string_view kTarget = "scheduler::autoscaler";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// Whole seconds left of the cooldown, 0 once it is over.
std::uint64_t remaining_seconds(std::chrono::nanoseconds cooldown, std::chrono::nanoseconds elapsed) {
  if (elapsed >= cooldown) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(cooldown - elapsed).count());
}

SchedulerError not_found(const std::string& service) {
  return SchedulerError(SchedulerError::Kind::ServiceNotFound, service);
}

}  // namespace

// The first sample is taken as it is, and later samples blend in: at a factor of 0.5, a value of
// 50 and a sample of 80 give 65.
void SmoothedValue::update(double sample) {
  if (!initialized) {
    value = sample;
    initialized = true;
  } else {
    value = sample * factor + (1 - factor) * value;
  }
}

ScalingDecision ScalingDecision::scale_up(std::uint32_t from, std::uint32_t to, std::string reason) {
  return {Kind::ScaleUp, from, to, std::move(reason)};
}
ScalingDecision ScalingDecision::scale_down(std::uint32_t from, std::uint32_t to, std::string reason) {
  return {Kind::ScaleDown, from, to, std::move(reason)};
}
// These decisions carry from and to as 0, so readers must check kind before using the counts.
ScalingDecision ScalingDecision::no_change(std::string reason) { return {Kind::NoChange, 0, 0, std::move(reason)}; }
ScalingDecision ScalingDecision::blocked(std::string reason) { return {Kind::Blocked, 0, 0, std::move(reason)}; }

std::string debug_text(const ScalingDecision& decision) {
  using Kind = ScalingDecision::Kind;
  // The output looks like ScaleUp { from: 2, to: 3, reason: <quoted reason> }.
  const std::string reason = core::quoted(decision.reason);
  switch (decision.kind) {
    case Kind::ScaleUp: return fmt::format("ScaleUp {{ from: {}, to: {}, reason: {} }}", decision.from, decision.to, reason);
    case Kind::ScaleDown:
      return fmt::format("ScaleDown {{ from: {}, to: {}, reason: {} }}", decision.from, decision.to, reason);
    case Kind::NoChange: return "NoChange { reason: " + reason + " }";
    case Kind::Blocked: return "Blocked { reason: " + reason + " }";
  }
  return reason;
}

// Only an Adaptive spec with an explicit cooldown overrides kDefaultCooldown, and its seconds and
// nanoseconds fields are summed.
std::chrono::nanoseconds effective_cooldown(const spec::ScaleSpec& scale) {
  if (const auto* adaptive = std::get_if<spec::ScaleSpec::Adaptive>(&scale.variant); adaptive && adaptive->cooldown) {
    return std::chrono::seconds(adaptive->cooldown->seconds) + std::chrono::nanoseconds(adaptive->cooldown->nanoseconds);
  }
  return Autoscaler::kDefaultCooldown;
}

Autoscaler::Autoscaler(MonotonicClock clock) : clock_(std::move(clock)) {}

void Autoscaler::register_service(const std::string& service, const spec::ScaleSpec& scale,
                                  std::uint32_t initial_replicas) {
  // The state is rebuilt from scratch, so registering a name again resets its averages and
  // cooldown through insert_or_assign.
  ServiceScaleState state;
  state.scale = scale;
  state.cooldown = effective_cooldown(scale);
  state.cpu.factor = state.memory.factor = state.rps.factor = kSmoothingFactor;
  state.current_replicas = initial_replicas;
  states_.write([&](auto& states) {
    obs::info(kTarget, "Registered service for autoscaling",
              {{"service", service}, {"spec", spec::debug_text(scale)}, {"initial_replicas", initial_replicas}});
    states.insert_or_assign(service, std::move(state));
  });
}

// Averages are updated before the mode is checked, so Fixed and Manual services still accumulate
// history. The request rate is updated only when the sample has one. An unregistered service
// throws ServiceNotFound.
ScalingDecision Autoscaler::evaluate(const std::string& service, const AggregatedMetrics& metrics) {
  return states_.write([&](auto& states) {
    const auto found = states.find(service);
    if (found == states.end()) throw not_found(service);
    ServiceScaleState& state = found->second;
    state.cpu.update(metrics.cpu_percent);
    state.memory.update(metrics.memory_percent);
    if (metrics.rps) state.rps.update(*metrics.rps);

    const std::uint32_t current = state.current_replicas;
    if (const auto* fixed = std::get_if<spec::ScaleSpec::Fixed>(&state.scale.variant)) {
      // Fixed mode ignores cooldown and min or max, and it jumps straight to the target: 1 replica
      // with a target of 4 gives ScaleUp 1→4.
      if (current == fixed->replicas) return ScalingDecision::no_change("Fixed mode: at target");
      std::string reason = fmt::format("Fixed mode: adjusting to {} replicas", fixed->replicas);
      return current < fixed->replicas ? ScalingDecision::scale_up(current, fixed->replicas, std::move(reason))
                                       : ScalingDecision::scale_down(current, fixed->replicas, std::move(reason));
    }
    if (std::holds_alternative<spec::ScaleSpec::Manual>(state.scale.variant)) {
      return ScalingDecision::blocked("Manual scaling mode");
    }
    const auto& adaptive = std::get<spec::ScaleSpec::Adaptive>(state.scale.variant);
    // No cooldown applies until a scale action has been recorded, so the first adaptive evaluation
    // is never blocked.
    if (state.last_scale_time && clock_() - *state.last_scale_time < state.cooldown) {
      const std::uint64_t left = remaining_seconds(state.cooldown, clock_() - *state.last_scale_time);
      return ScalingDecision::blocked(fmt::format("Cooldown active: {}s remaining", left));
    }
    // The smoothed rate is passed only when this sample has one, so a sample without a rate leaves
    // the rps target unchecked.
    const std::optional<double> rps = metrics.rps ? std::optional(state.rps.value) : std::nullopt;
    return evaluate_adaptive(current, adaptive.min, adaptive.max, adaptive.targets, rps, state.cpu.value,
                             state.memory.value);
  });
}

// Any configured metric at or above its target asks for one more replica, up to max. A scale-down
// by one, down to min, needs every configured metric at or below half its target. With no targets
// set, all_below stays true and the count drifts toward min. For example, with a CPU target of 70,
// CPU 80 on 2 replicas with a max of 5 gives ScaleUp 2→3, while CPU 35 gives ScaleDown 2→1 if min
// is 1.
ScalingDecision Autoscaler::evaluate_adaptive(std::uint32_t current, std::uint32_t min, std::uint32_t max,
                                              const spec::ScaleTargets& targets, std::optional<double> rps, double cpu,
                                              double memory) {
  std::vector<std::string> reasons;
  bool all_below = true;
  if (targets.cpu) {
    const double target = *targets.cpu;
    if (cpu >= target) reasons.push_back(fmt::format("CPU {:.1f}% >= {}%", cpu, *targets.cpu));
    if (cpu > target * 0.5) all_below = false;
  }
  if (targets.memory) {
    const double target = *targets.memory;
    if (memory >= target) reasons.push_back(fmt::format("Memory {:.1f}% >= {}%", memory, *targets.memory));
    if (memory > target * 0.5) all_below = false;
  }
  if (targets.rps && rps) {
    const double target = *targets.rps;
    // With no replica a positive rate is infinitely high per replica.
    const double per_instance = *rps / static_cast<double>(current);
    if (per_instance >= target) reasons.push_back(fmt::format("RPS/instance {:.1f} >= {}", per_instance, *targets.rps));
    if (per_instance > target * 0.5) all_below = false;
  }
  // Scale-up is tested first: an over-target metric at max falls to the scale-down test, which it
  // blocks, and so gives NoChange.
  if (!reasons.empty() && current < max) return ScalingDecision::scale_up(current, current + 1, join(reasons, ", "));
  if (current > min && all_below) {
    return ScalingDecision::scale_down(current, current - 1, "All metrics below scale-down threshold");
  }
  return ScalingDecision::no_change(fmt::format("Within bounds (CPU: {:.1f}%, Mem: {:.1f}%)", cpu, memory));
}

void Autoscaler::record_scale_action(const std::string& service, std::uint32_t replicas) {
  // The clock is read before taking the lock, and the time stored becomes the start of this
  // service's cooldown.
  const auto now = clock_();
  states_.write([&](auto& states) {
    const auto found = states.find(service);
    if (found == states.end()) throw not_found(service);
    found->second.current_replicas = replicas;
    found->second.last_scale_time = now;
  });
  obs::info(kTarget, "Recorded scale action", {{"service", service}, {"replicas", replicas}});
}

// A copy is returned under the read lock, so later updates do not change it.
std::optional<ServiceScaleState> Autoscaler::state(const std::string& service) const {
  return states_.read([&](const auto& states) -> std::optional<ServiceScaleState> {
    const auto found = states.find(service);
    if (found == states.end()) return std::nullopt;
    return found->second;
  });
}

}  // namespace orvane::scheduler
