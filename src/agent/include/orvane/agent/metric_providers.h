#pragma once
// The agent's side of the cgroups metrics source: a service's containers from the service
// manager, and one container's cgroup statistics from the container runtime. Thread-safe as
// the objects they hold.

#include <memory>

#include "orvane/agent/runtime.h"
#include "orvane/agent/service_manager.h"
#include "orvane/scheduler/cgroups_metrics_source.h"

namespace orvane::agent {

class ServiceContainerList final : public scheduler::ContainerListProvider {
 public:
  explicit ServiceContainerList(std::shared_ptr<ServiceManager> manager) : manager_(std::move(manager)) {}

  // scheduler::ContainerListProvider
  boost::asio::awaitable<std::vector<scheduler::ContainerRef>> list_containers(std::string service) override;

 private:
  std::shared_ptr<ServiceManager> manager_;
};

class RuntimeContainerStats final : public scheduler::ContainerStatsProvider {
 public:
  explicit RuntimeContainerStats(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  // scheduler::ContainerStatsProvider: the runtime's AgentError escapes as it is.
  boost::asio::awaitable<scheduler::ContainerUsage> get_container_stats(scheduler::ContainerRef container) override;

 private:
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace orvane::agent
