/*
 * Scales adaptive services on a fixed schedule. register_service hands each service's scale spec
 * to an Autoscaler and keeps a copy. run_autoscale_controller wakes every interval and calls
 * evaluate_all, which runs evaluate_service for each registered name. evaluate_service skips
 * services in cooldown, gathers metrics through a MetricsCollector fed by a cgroups source, asks
 * the autoscaler for a decision and, on scale up or down, calls ServiceManager::scale_service and
 * records the time. registered_services_ and last_scale_times_ are reached only through read/write
 * callbacks. stopping_ and shutdown_ end the loop, and a failure for one service is logged without
 * stopping the others.
 */
#include "orvane/agent/autoscale_controller.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <vector>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/metric_providers.h"
#include "orvane/observability/log.h"
#include "orvane/scheduler/cgroups_metrics_source.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
constexpr std::string_view kTarget = "agent::autoscale_controller";

}  // namespace

// Only the Adaptive variant counts, so services in any other scale mode are neither registered nor
// evaluated.
bool is_adaptive(const spec::ScaleSpec& scale) { return std::holds_alternative<spec::ScaleSpec::Adaptive>(scale.variant); }

AutoscaleController::AutoscaleController(std::shared_ptr<ServiceManager> manager, std::shared_ptr<Runtime> runtime,
                                         std::chrono::nanoseconds interval, AutoscaleOptions options)
    : manager_(std::move(manager)),
      collector_(std::make_shared<scheduler::MetricsCollector>(kMetricsCacheTtl, options.clock)),
      autoscaler_(std::make_shared<scheduler::Autoscaler>(options.clock)),
      interval_(interval),
      clock_(std::move(options.clock)) {
  // The interval must be positive. With zero, next_tick would never advance, so every tick would
  // be due at once and passes would run back to back.
  if (interval <= std::chrono::nanoseconds::zero()) {
    throw AgentError::configuration("autoscale interval must be greater than zero");
  }
  // An empty cgroup_dir means the process's own cgroup directory is used.
  const std::filesystem::path cgroup_dir = options.cgroup_dir.empty() ? scheduler::own_cgroup_dir() : options.cgroup_dir;
  collector_->add_source(std::make_shared<scheduler::CgroupsMetricsSource>(
      std::make_shared<ServiceContainerList>(manager_), std::make_shared<RuntimeContainerStats>(std::move(runtime)),
      cgroup_dir));
}

void AutoscaleController::register_service(const std::string& name, const spec::ScaleSpec& scale,
                                           std::uint32_t initial_replicas) {
  // A non-adaptive service is never stored. Registering an adaptive name again replaces the spec
  // kept here.
  if (!is_adaptive(scale)) {
    obs::debug(kTarget, "Skipping registration for non-adaptive service", {{"service", name}});
    return;
  }
  // The autoscaler learns of the service before it enters the map, so evaluate_all never visits a
  // name the autoscaler has not been given.
  autoscaler_->register_service(name, scale, initial_replicas);
  registered_services_.write([&](auto& services) { services.insert_or_assign(name, scale); });
  obs::info(kTarget, "Registered service for autoscaling", {{"service", name}, {"initial_replicas", initial_replicas}});
}

std::size_t AutoscaleController::service_count() const {
  return registered_services_.read([](const auto& services) { return services.size(); });
}

// stopping_ stops the loop at its next check even if no wait is pending. The notification wakes a
// loop that is already waiting on its timer.
void AutoscaleController::shutdown() {
  stopping_ = true;
  shutdown_.notify_one();
}

asio::awaitable<void> AutoscaleController::evaluate_all() {
  // The names are copied out so no lock is held across the co_awaits below. A service registered
  // during a pass is first visited on the next pass.
  const std::vector<std::string> names = registered_services_.read([](const auto& services) {
    std::vector<std::string> list;
    for (const auto& [name, scale] : services) list.push_back(name);
    return list;
  });
  for (const std::string& name : names) {
    // An exception from one service, including a rethrown scale failure, becomes a warning here,
    // and the pass moves on to the next name.
    std::optional<std::string> failure;
    try {
      co_await evaluate_service(name);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) obs::warn(kTarget, "Failed to evaluate/scale service", {{"service", name}, {"error", *failure}});
  }
}

asio::awaitable<void> AutoscaleController::evaluate_service(std::string name) {
  const std::optional<spec::ScaleSpec> scale =
      registered_services_.read([&](const auto& services) -> std::optional<spec::ScaleSpec> {
        const auto found = services.find(name);
        if (found == services.end()) return std::nullopt;
        return found->second;
      });
  // A name that has been removed, or whose spec is not adaptive, ends the evaluation without any
  // action.
  if (!scale || !is_adaptive(*scale)) co_return;
  const std::chrono::nanoseconds cooldown = scheduler::effective_cooldown(*scale);

  // Checked before collecting, so a service in cooldown does not advance its smoothing.
  const std::optional<std::uint64_t> cooldown_left = last_scale_times_.read([&](const auto& times) -> std::optional<std::uint64_t> {
    const auto found = times.find(name);
    // The cooldown has ended once the time since the last scale reaches it. The remainder is
    // truncated to whole seconds: with a 45 s cooldown and a scale 10.7 s ago, 34.3 s are left and
    // 34 is logged. clock_ is read a second time below, so the guard turns a remainder that has
    // reached zero into 0 rather than a negative cast.
    if (found == times.end() || clock_() - found->second >= cooldown) return std::nullopt;
    const auto left = cooldown - (clock_() - found->second);
    return left > std::chrono::nanoseconds::zero()
               ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count())
               : 0;
  });
  if (cooldown_left) {
    obs::debug(kTarget, "Service in cooldown", {{"service", name}, {"remaining_secs", *cooldown_left}});
    co_return;
  }

  // A throwing collect and an empty result both end the tick at debug level. When collect returned
  // no value without throwing, failure stays empty.
  std::optional<scheduler::AggregatedMetrics> metrics;
  std::string failure;
  try {
    metrics = co_await collector_->collect(name);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!metrics) {
    obs::debug(kTarget, "No metrics available for service", {{"service", name}, {"error", failure}});
    co_return;
  }

  std::optional<scheduler::ScalingDecision> decision;
  try {
    decision = autoscaler_->evaluate(name, *metrics);
  } catch (const std::exception& e) {
    obs::debug(kTarget, "Failed to evaluate scaling", {{"service", name}, {"error", e.what()}});
    co_return;
  }
  const std::string decision_text = scheduler::debug_text(*decision);
  obs::debug(kTarget, "Autoscale evaluation",
             {{"service", name},
              {"decision", decision_text},
              {"cpu", metrics->cpu_percent},
              {"memory", metrics->memory_percent},
              {"instances", metrics->instance_count}});

  using Kind = scheduler::ScalingDecision::Kind;
  // Only ScaleUp and ScaleDown lead to action. Any other kind returns here without starting a
  // cooldown.
  if (decision->kind != Kind::ScaleUp && decision->kind != Kind::ScaleDown) co_return;
  const std::uint32_t target = decision->to;
  obs::info(kTarget, "Executing autoscale", {{"service", name}, {"target_replicas", target}, {"decision", decision_text}});
  // The failure is logged here with its target and then rethrown, so evaluate_all warns about it
  // too.
  std::exception_ptr scale_failure;
  try {
    co_await manager_->scale_service(name, target);
  } catch (const std::exception& e) {
    obs::error(kTarget, "Failed to scale service", {{"service", name}, {"target", target}, {"error", e.what()}});
    scale_failure = std::current_exception();
  }
  // Nothing is recorded, so no cooldown starts and the next tick tries again.
  if (scale_failure) std::rethrow_exception(scale_failure);

  // The cooldown starts only after a successful scale. If recording in the autoscaler fails, that
  // is only warned about, and the cooldown set here stays in force.
  const auto now = clock_();
  last_scale_times_.write([&](auto& times) { times.insert_or_assign(name, now); });
  try {
    autoscaler_->record_scale_action(name, target);
  } catch (const std::exception& e) {
    obs::warn(kTarget, "Failed to record scale action in autoscaler", {{"service", name}, {"error", e.what()}});
  }
}

asio::awaitable<void> run_autoscale_controller(std::shared_ptr<AutoscaleController> controller) {
  using namespace asio::experimental::awaitable_operators;
  const auto interval = controller->interval_;
  obs::info(kTarget, "Starting autoscale controller loop",
            {{"interval_ms", static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(interval).count())}});
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // A schedule, not a delay after each pass: a late tick is due at once, so missed ticks
  // come in a burst until the schedule has caught up.
  auto next_tick = std::chrono::steady_clock::now();
  while (!controller->stopping_) {
    timer.expires_at(next_tick);
    // The || operator races the timer against the shutdown notification, and whichever completes
    // first cancels the other. Index 1 means a shutdown was notified, and index 0 means the tick
    // is due.
    const std::variant<std::monostate, std::monostate> woken =
        co_await (timer.async_wait(asio::use_awaitable) || controller->shutdown_.notified());
    if (woken.index() == 1) break;
    co_await controller->evaluate_all();
    // With a 10 s interval started at T, ticks fall at T, T+10 and T+20. If the pass at T+10 ends
    // at T+35, the ticks for T+20 and T+30 run immediately, and the tick for T+40 waits again.
    next_tick += interval;
  }
  // This is reached either through stopping_ or through the notification.
  obs::info(kTarget, "Autoscale controller shutting down");
}

}  // namespace orvane::agent
