#pragma once
// The node agent's autoscaling loop: on every tick of a fixed interval it evaluates each
// registered adaptive service (cgroup metrics, the autoscaler's decision) and resizes it by
// one replica through the shared service manager, then keeps it in cooldown. Held shared:
// the task running the loop keeps its own reference. Thread-safe; no lock of its own is held
// while metrics are collected or a service is scaled.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "orvane/agent/runtime.h"
#include "orvane/agent/service_manager.h"
#include "orvane/core/guarded.h"
#include "orvane/core/notify.h"
#include "orvane/scheduler/autoscaler.h"
#include "orvane/scheduler/clock.h"
#include "orvane/scheduler/metrics_collector.h"
#include "orvane/spec/records.h"

namespace orvane::agent {

// Whether the autoscaling loop resizes a service of this scale (a service without a `scale`
// key is read as adaptive).
bool is_adaptive(const spec::ScaleSpec& scale);

struct AutoscaleOptions {
  // Where the usable CPU count is read; empty: this process's own cgroup.
  std::filesystem::path cgroup_dir;
  // Cooldowns, the metrics cache and scale times; the tick timer always runs on real time.
  scheduler::MonotonicClock clock = scheduler::steady_clock();
};

class AutoscaleController {
 public:
  static constexpr std::chrono::seconds kMetricsCacheTtl{5};

  // AgentError Configuration for an interval that is not positive.
  AutoscaleController(std::shared_ptr<ServiceManager> manager, std::shared_ptr<Runtime> runtime,
                      std::chrono::nanoseconds interval, AutoscaleOptions options = {});

  // A fixed or manual service is skipped; registering a name again replaces its entry.
  void register_service(const std::string& name, const spec::ScaleSpec& scale, std::uint32_t initial_replicas);
  std::size_t service_count() const;

  // Asks `run` to return. Not asynchronous; a stop given while the loop is busy is kept and
  // ends its next wait at once.
  void shutdown();

  // One pass over the registered services, one after the other. Never fails: each service's
  // trouble is logged and the next one goes on. A failed scale operation starts no cooldown.
  boost::asio::awaitable<void> evaluate_all();

  std::chrono::nanoseconds interval() const noexcept { return interval_; }

 private:
  friend boost::asio::awaitable<void> run_autoscale_controller(std::shared_ptr<AutoscaleController> controller);

  boost::asio::awaitable<void> evaluate_service(std::string name);

  std::shared_ptr<ServiceManager> manager_;
  std::shared_ptr<scheduler::MetricsCollector> collector_;
  std::shared_ptr<scheduler::Autoscaler> autoscaler_;
  core::Guarded<std::map<std::string, spec::ScaleSpec>> registered_services_;
  core::Guarded<std::map<std::string, std::chrono::steady_clock::time_point>> last_scale_times_;
  core::Notify shutdown_;
  // Kept as well as the permit: a permit taken by the wait that loses its race to a due tick
  // is gone, the flag is not.
  std::atomic<bool> stopping_{false};
  std::chrono::nanoseconds interval_;
  scheduler::MonotonicClock clock_;
};

// The loop: the first pass at once, then one per interval; ticks missed while a pass ran
// long come at once, one after the other, until the schedule has caught up. Returns after
// shutdown(), at the latest when the pass under way has ended.
boost::asio::awaitable<void> run_autoscale_controller(std::shared_ptr<AutoscaleController> controller);

}  // namespace orvane::agent
