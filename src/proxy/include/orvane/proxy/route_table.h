#pragma once
// The node's proxy route table: which host names (optionally with a path) lead to which
// service and target, whether the endpoint speaks TLS, and which local addresses serve it.
// It only records routes; nothing serves traffic by it yet. Thread-safe: each map is split in
// shards behind their own read-write lock, and no lock is held across a call elsewhere.

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::proxy {

struct ProxyRoute {
  std::string service;
  std::vector<boost::asio::ip::tcp::endpoint> backends;
  std::string target;  // endpoint name "." service ".service"
  bool tls = false;
  bool operator==(const ProxyRoute&) const = default;
};

class ProxyRouteTable {
 public:
  // Replaces a route stored under the same host (and path).
  void add_route(const std::string& host, const std::optional<std::string>& path, ProxyRoute route);
  // Every route of that service (exact name) gets its own copy of the list. Shards are updated
  // one after the other, so a reader may briefly see old and new lists side by side.
  void update_backends(const std::string& service, const std::vector<boost::asio::ip::tcp::endpoint>& backends);

  std::optional<ProxyRoute> host_route(const std::string& host) const;
  std::optional<ProxyRoute> path_route(const std::string& host, const std::string& path) const;

 private:
  static constexpr std::size_t kShards = 16;

  template <class Key, class Hash>
  struct ShardedMap {
    struct Shard {
      mutable std::shared_mutex mutex;
      std::unordered_map<Key, ProxyRoute, Hash> routes;
    };
    std::array<Shard, kShards> shards;
    Shard& shard_of(const Key& key) { return shards[Hash{}(key) % kShards]; }
    const Shard& shard_of(const Key& key) const { return shards[Hash{}(key) % kShards]; }
  };

  using HostPath = std::pair<std::string, std::string>;
  struct HostPathHash {
    std::size_t operator()(const HostPath& key) const noexcept {
      return std::hash<std::string>{}(key.first) * 131 ^ std::hash<std::string>{}(key.second);
    }
  };

  ShardedMap<std::string, std::hash<std::string>> host_routes_;
  ShardedMap<HostPath, HostPathHash> path_routes_;
};

}  // namespace orvane::proxy
