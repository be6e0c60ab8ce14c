#pragma once
// The node agent's service registry and scaler. Commands register each service of a
// deployment and bring it to a replica count; the autoscaler scales through the same manager.
// Thread-safe: every operation may run on any worker thread, side by side with the others.
//
// Locks, always in this order, none held across a suspension: a scale permit (at most ten
// scale operations at once, queued in arrival order), a short read of the services map, the
// service's own scale gate (scale operations of one service run one after the other), then
// short reads and writes of its container map. Replica counts and container ids can be read
// while a scale operation runs; they show the replicas started so far.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/container_id.h"
#include "orvane/agent/init_runner.h"
#include "orvane/agent/runtime.h"
#include "orvane/core/sleep.h"
#include "orvane/spec/records.h"

namespace orvane::proxy {
class ProxyRouteTable;
}
namespace orvane::overlay {
class OverlayManager;
}

namespace orvane::agent {

struct ServiceManagerOptions {
  std::optional<std::string> deployment_name;  // "default" in proxy hosts when absent
  std::shared_ptr<proxy::ProxyRouteTable> proxy_routes;  // routes are kept only when given
  SleepFn sleep = core::sleep_for;  // the pauses between init tries
};

class ServiceManager {
 public:
  static constexpr std::size_t kScalePermits = 10;
  static constexpr std::chrono::seconds kStopTimeout{30};

  // `blocking` is the pool init actions block on (shell commands, HTTP waits).
  ServiceManager(std::shared_ptr<Runtime> runtime, boost::asio::thread_pool::executor_type blocking,
                 ServiceManagerOptions options = {});
  // The same, keeping the deployment's overlay manager alive as long as this manager; no
  // operation uses it.
  static ServiceManager with_overlay(std::shared_ptr<Runtime> runtime,
                                     boost::asio::thread_pool::executor_type blocking,
                                     std::shared_ptr<overlay::OverlayManager> overlay,
                                     ServiceManagerOptions options = {});

  // By the service's rtype: `service` is stored (again: only its specification is replaced,
  // its replicas stay); `job` is stored as a plain service (again: with no replicas) with a
  // warning; `cron` fails with AgentError Configuration, as no cron scheduler exists.
  boost::asio::awaitable<void> register_service(std::string name, spec::ServiceSpec spec);

  // New replicas (numbered on from the current count, one after the other) are pulled by the
  // image's pull policy, created, initialised and started; surplus ones, lowest number first,
  // stopped with a 30 s grace period and removed. The first failure ends the call: a replica
  // that failed to come up is removed again (best effort) and not counted; replicas handled
  // before it stay. AgentError NotFound "service not found" for an unknown name.
  boost::asio::awaitable<void> scale_service(std::string name, std::uint32_t replicas);

  // AgentError NotFound "service not found" for an unknown name.
  boost::asio::awaitable<std::size_t> service_replica_count(std::string name) const;
  // Empty for an unknown name; in no particular order.
  boost::asio::awaitable<std::vector<ContainerId>> get_container_ids(std::string name) const;
  boost::asio::awaitable<std::vector<std::string>> service_names() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::agent
