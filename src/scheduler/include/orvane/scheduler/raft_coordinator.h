#pragma once
// A node's Raft instance: the engine over a new in-memory RaftStore and the HTTP transport, driven
// by one task on a strand of the given executor (timers, calls to peers, applying committed
// entries). The coordinator's calls may come from any thread; the engine stops when the
// coordinator is destroyed, and writes still waiting then fail.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvane/scheduler/cluster_state.h"
#include "orvane/scheduler/raft_core.h"
#include "orvane/scheduler/raft_store.h"

namespace orvane::scheduler {

struct RaftConfig {
  NodeId node_id = 1;
  std::string address;  // this node's Raft address, "host:port"
  std::uint64_t heartbeat_interval_ms = 150;
  std::uint64_t election_timeout_min_ms = 300;
  std::uint64_t election_timeout_max_ms = 600;
  std::uint64_t rpc_timeout_ms = 5000;
  std::uint16_t raft_port = 9000;  // carried only: nothing listens on it
};

struct RaftStatus {
  RaftRole role = RaftRole::Follower;
  std::uint64_t term = 0;
  std::optional<NodeId> leader;
  std::optional<LogId> committed;
  std::optional<LogId> applied;
  std::optional<LogId> last_log_id;
};

class RaftCoordinator {
 public:
  // Throws SchedulerError(InvalidConfig) "Invalid Raft config: ..." for settings the engine
  // refuses, SchedulerError(Network) when the HTTP client cannot be built.
  RaftCoordinator(RaftConfig config, boost::asio::any_io_executor executor, boost::asio::thread_pool::executor_type pool);
  ~RaftCoordinator();
  RaftCoordinator(const RaftCoordinator&) = delete;
  RaftCoordinator& operator=(const RaftCoordinator&) = delete;

  // Makes a one-member cluster of this node. Throws SchedulerError(Raft) "Bootstrap failed: ...".
  boost::asio::awaitable<void> bootstrap();
  // Replicates the request and waits until it is applied, then gives its response. Throws
  // SchedulerError(Raft) when this node does not lead, when the entry was replaced by another
  // leader's, or when the engine stops first.
  boost::asio::awaitable<RaftResponse> client_write(RaftRequest request);

  RaftStatus status() const;
  // A copy of the replicated state.
  ClusterState cluster_state() const;
  const RaftConfig& config() const { return config_; }

  struct Engine;

 private:
  RaftConfig config_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace orvane::scheduler
