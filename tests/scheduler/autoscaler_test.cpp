/*
 * Tests the Autoscaler. Services are registered with a scale spec and a replica count, evaluate
 * smooths the metrics and turns them into a ScalingDecision, and record_scale_action sets the
 * replica count and starts a cooldown. ManualClock shares one time point with the clock it hands
 * to the autoscaler, so advance moves the autoscaler's now.
 */
#include "orvane/scheduler/autoscaler.h"

#include <gtest/gtest.h>

#include <memory>

#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

using namespace std::chrono_literals;
using Decision = ScalingDecision;

struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1h);
  MonotonicClock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::nanoseconds by) const { *now += by; }
};

spec::ScaleSpec adaptive(std::uint32_t min, std::uint32_t max, spec::ScaleTargets targets = {},
                         std::optional<spec::Duration> cooldown = spec::Duration{30, 0}) {
  return spec::ScaleSpec{spec::ScaleAdaptive{min, max, cooldown, targets}};
}

// rps comes first, then cpu and memory.
AggregatedMetrics metrics(double cpu, double memory = 0, std::optional<double> rps = std::nullopt) {
  return {rps, cpu, memory, 1};
}

TEST(SmoothedValue, TakesTheFirstSampleAsItComesThenWeighsNewOnesAtThreeTenths) {
  Autoscaler autoscaler;
  autoscaler.register_service("api", adaptive(1, 10), 1);
  autoscaler.evaluate("api", metrics(50));
  // The first sample is taken as is; the next gives 0.3 * 100 + 0.7 * 50 = 65.
  EXPECT_DOUBLE_EQ(autoscaler.state("api")->cpu.value, 50);
  autoscaler.evaluate("api", metrics(100));
  EXPECT_DOUBLE_EQ(autoscaler.state("api")->cpu.value, 65);
}

TEST(EvaluateAdaptive, DecidesByTargetsAndBounds) {
  // Targets are given in the order cpu, memory, rps.
  const spec::ScaleTargets cpu80{80, std::nullopt, std::nullopt};
  const spec::ScaleTargets cpu_mem80{80, 80, std::nullopt};
  const spec::ScaleTargets rps100{std::nullopt, std::nullopt, 100};
  const struct {
    const char* name;
    std::uint32_t current, min, max;
    spec::ScaleTargets targets;
    std::optional<double> rps;
    double cpu, memory;
    Decision expected;
  } cases[] = {
      {"both over", 2, 1, 5, cpu_mem80, {}, 91.2, 85.0, Decision::scale_up(2, 3, "CPU 91.2% >= 80%, Memory 85.0% >= 80%")},
      {"at the target counts", 1, 1, 5, cpu80, {}, 80, 0, Decision::scale_up(1, 2, "CPU 80.0% >= 80%")},
      {"at half the target is below", 3, 1, 5, cpu80, {}, 40, 0,
       Decision::scale_down(3, 2, "All metrics below scale-down threshold")},
      {"just over half keeps", 3, 1, 5, cpu80, {}, 40.1, 0,
       Decision::no_change("Within bounds (CPU: 40.1%, Mem: 0.0%)")},
      {"at the maximum", 5, 1, 5, cpu80, {}, 95, 10, Decision::no_change("Within bounds (CPU: 95.0%, Mem: 10.0%)")},
      {"rate per replica", 3, 1, 5, rps100, 450.0, 0, 0, Decision::scale_up(3, 4, "RPS/instance 150.0 >= 100")},
      {"rate over no replica", 0, 0, 5, rps100, 1.0, 0, 0, Decision::scale_up(0, 1, "RPS/instance inf >= 100")},
      {"rate target without a rate", 3, 1, 5, rps100, {}, 0, 0,
       Decision::scale_down(3, 2, "All metrics below scale-down threshold")},
      {"no targets steps down", 3, 1, 5, {}, {}, 99, 99, Decision::scale_down(3, 2, "All metrics below scale-down threshold")},
      {"no targets at the minimum", 1, 1, 5, {}, {}, 99, 99, Decision::no_change("Within bounds (CPU: 99.0%, Mem: 99.0%)")},
  };
  // Reaching a target scales up by one. Scale-down by one needs every metric at or below half its
  // target: CPU 40 against 80 steps down, 40.1 keeps. RPS is divided by the current replicas: 450
  // / 3 = 150, and 1 / 0 gives inf. Without targets or a rate, the metrics count as below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On failure the debug text of the actual decision is printed.
    EXPECT_EQ(Autoscaler::evaluate_adaptive(c.current, c.min, c.max, c.targets, c.rps, c.cpu, c.memory), c.expected)
        << debug_text(Autoscaler::evaluate_adaptive(c.current, c.min, c.max, c.targets, c.rps, c.cpu, c.memory));
  }
}

TEST(Autoscaler, FixedModeMovesToItsTargetInOneDecision) {
  Autoscaler autoscaler;
  autoscaler.register_service("web", spec::ScaleSpec{spec::ScaleFixed{4}}, 1);
  // Fixed mode jumps straight from 1 to 4 rather than one step at a time.
  EXPECT_EQ(autoscaler.evaluate("web", metrics(0)), Decision::scale_up(1, 4, "Fixed mode: adjusting to 4 replicas"));
  // Recording an action sets the current replica count to 6.
  autoscaler.record_scale_action("web", 6);
  EXPECT_EQ(autoscaler.evaluate("web", metrics(0)), Decision::scale_down(6, 4, "Fixed mode: adjusting to 4 replicas"));
  autoscaler.record_scale_action("web", 4);
  EXPECT_EQ(autoscaler.evaluate("web", metrics(0)), Decision::no_change("Fixed mode: at target"));
}

TEST(Autoscaler, ManualModeIsBlockedButStillSmooths) {
  Autoscaler autoscaler;
  autoscaler.register_service("ops", spec::ScaleSpec{spec::ScaleManual{}}, 2);
  EXPECT_EQ(autoscaler.evaluate("ops", metrics(40)), Decision::blocked("Manual scaling mode"));
  EXPECT_EQ(autoscaler.evaluate("ops", metrics(80)), Decision::blocked("Manual scaling mode"));
  // 0.3 * 80 + 0.7 * 40 = 52: smoothing happens even when the decision is blocked.
  EXPECT_DOUBLE_EQ(autoscaler.state("ops")->cpu.value, 52);
}

TEST(Autoscaler, CooldownRunsFromEachRecordedAction) {
  ManualClock time;
  Autoscaler autoscaler(time.clock());
  autoscaler.register_service("api", adaptive(1, 5, {80, std::nullopt, std::nullopt}), 1);
  EXPECT_EQ(autoscaler.evaluate("api", metrics(90)).kind, Decision::Kind::ScaleUp);  // no action recorded yet
  autoscaler.record_scale_action("api", 2);
  time.advance(12500ms);
  // The cooldown is 30 s, and 30 - 12.5 leaves 17.5 s, shown as 17s, so the remaining seconds are
  // truncated.
  EXPECT_EQ(autoscaler.evaluate("api", metrics(90)), Decision::blocked("Cooldown active: 17s remaining"));
  time.advance(17499ms);
  // 29.999 s have passed: still blocked, with 0s shown.
  EXPECT_EQ(autoscaler.evaluate("api", metrics(90)), Decision::blocked("Cooldown active: 0s remaining"));
  time.advance(1ms);
  // At exactly 30 s the cooldown has ended.
  EXPECT_EQ(autoscaler.evaluate("api", metrics(90)), Decision::scale_up(2, 3, "CPU 90.0% >= 80%"));
}

TEST(Autoscaler, TakesTheSpecificationsCooldownOrThirtySeconds) {
  // 60 s plus 500,000,000 ns is 60500 ms; a missing cooldown or a non-adaptive spec gives 30 s.
  EXPECT_EQ(effective_cooldown(adaptive(1, 2, {}, spec::Duration{60, 500'000'000})), 60500ms);
  EXPECT_EQ(effective_cooldown(adaptive(1, 2, {}, std::nullopt)), 30s);
  EXPECT_EQ(effective_cooldown(spec::ScaleSpec{spec::ScaleFixed{3}}), 30s);
}

TEST(Autoscaler, ReregisteringStartsAfresh) {
  ManualClock time;
  Autoscaler autoscaler(time.clock());
  autoscaler.register_service("api", adaptive(1, 5), 1);
  autoscaler.evaluate("api", metrics(50));
  autoscaler.record_scale_action("api", 3);
  // Registering again resets smoothing and cooldown and takes the new replica count.
  autoscaler.register_service("api", adaptive(1, 5), 2);
  const ServiceScaleState state = *autoscaler.state("api");
  EXPECT_FALSE(state.cpu.initialized);
  EXPECT_FALSE(state.last_scale_time);
  EXPECT_EQ(state.current_replicas, 2u);
}

TEST(Autoscaler, UnknownServicesAreNotFound) {
  Autoscaler autoscaler;
  // The + turns each captureless lambda into a function pointer, so both fit one initializer list.
  for (auto call : {+[](Autoscaler& a) { a.evaluate("ghost", metrics(1)); },
                    +[](Autoscaler& a) { a.record_scale_action("ghost", 1); }}) {
    try {
      call(autoscaler);
      ADD_FAILURE() << "no error";
    } catch (const SchedulerError& e) {
      EXPECT_EQ(e.kind(), SchedulerError::Kind::ServiceNotFound);
      EXPECT_STREQ(e.what(), "Service not found: ghost");
    }
  }
}

TEST(ScalingDecision, DebugFormNamesTheVariantAndItsFields) {
  EXPECT_EQ(debug_text(Decision::scale_up(2, 3, "CPU 91.2% >= 80%")),
            "ScaleUp { from: 2, to: 3, reason: \"CPU 91.2% >= 80%\" }");
  EXPECT_EQ(debug_text(Decision::scale_down(3, 2, "x")), "ScaleDown { from: 3, to: 2, reason: \"x\" }");
  EXPECT_EQ(debug_text(Decision::blocked("Manual scaling mode")), "Blocked { reason: \"Manual scaling mode\" }");
  // Quotes inside the reason are escaped with backslashes.
  EXPECT_EQ(debug_text(Decision::no_change("a \"b\"")), "NoChange { reason: \"a \\\"b\\\"\" }");
}

}  // namespace
}  // namespace orvane::scheduler
