/*
 * Stores proxy routes in two sharded maps, one keyed by host and one keyed by host and path. A
 * key's hash picks its shard. Each shard's lock is taken shared for lookups and exclusive for
 * changes.
 */
#include "orvane/proxy/route_table.h"

#include <mutex>

namespace orvane::proxy {
namespace {

template <class Map>
void replace_backends(Map& map, const std::string& service, const std::vector<boost::asio::ip::tcp::endpoint>& backends) {
  // Walks every shard because routes are keyed by host, not by service. Each shard is locked only
  // while it is being scanned.
  for (auto& shard : map.shards) {
    std::unique_lock lock(shard.mutex);
    for (auto& [key, route] : shard.routes) {
      if (route.service == service) route.backends = backends;
    }
  }
}

template <class Map, class Key>
std::optional<ProxyRoute> lookup(const Map& map, const Key& key) {
  const auto& shard = map.shard_of(key);
  std::shared_lock lock(shard.mutex);
  auto found = shard.routes.find(key);
  if (found == shard.routes.end()) return std::nullopt;
  // Returns a copy, so the caller holds nothing that the lock protects.
  return found->second;
}

}  // namespace

void ProxyRouteTable::add_route(const std::string& host, const std::optional<std::string>& path, ProxyRoute route) {
  if (path) {
    HostPath key{host, *path};
    auto& shard = path_routes_.shard_of(key);
    std::unique_lock lock(shard.mutex);
    shard.routes.insert_or_assign(std::move(key), std::move(route));
  } else {
    auto& shard = host_routes_.shard_of(host);
    std::unique_lock lock(shard.mutex);
    shard.routes.insert_or_assign(host, std::move(route));
  }
}

void ProxyRouteTable::update_backends(const std::string& service,
                                      const std::vector<boost::asio::ip::tcp::endpoint>& backends) {
  replace_backends(host_routes_, service, backends);
  replace_backends(path_routes_, service, backends);
}

std::optional<ProxyRoute> ProxyRouteTable::host_route(const std::string& host) const {
  return lookup(host_routes_, host);
}

std::optional<ProxyRoute> ProxyRouteTable::path_route(const std::string& host, const std::string& path) const {
  // Matches the exact host and path only, with no fallback to the host route.
  return lookup(path_routes_, HostPath{host, path});
}

}  // namespace orvane::proxy
