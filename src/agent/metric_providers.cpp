#include "orvane/agent/metric_providers.h"

#include <algorithm>

namespace orvane::agent {

boost::asio::awaitable<std::vector<scheduler::ContainerRef>> ServiceContainerList::list_containers(std::string service) {
  std::vector<ContainerId> ids = co_await manager_->get_container_ids(std::move(service));
  // Replica order, so samples and their logs come in a stable order.
  std::sort(ids.begin(), ids.end(), [](const ContainerId& a, const ContainerId& b) { return a.replica < b.replica; });
  std::vector<scheduler::ContainerRef> containers;
  containers.reserve(ids.size());
  for (ContainerId& id : ids) containers.push_back({std::move(id.service), id.replica});
  co_return containers;
}

boost::asio::awaitable<scheduler::ContainerUsage> RuntimeContainerStats::get_container_stats(
    scheduler::ContainerRef container) {
  // Named first: g++ 12 mishandles temporaries inside co_await expressions.
  ContainerId id{std::move(container.service), container.replica};
  co_return co_await runtime_->container_stats(std::move(id));
}

}  // namespace orvane::agent
