#pragma once
// The replicated cluster state (services, nodes, scale history), the commands that change it and
// their results. Plain values; one ClusterState lives in each member's store, changed only by
// apply() under the store's state-machine lock or replaced whole by a snapshot install.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/scheduler/raft_ids.h"

namespace orvane::scheduler {

// The numbers are those of the service-health gauge.
enum class HealthStatus : std::uint8_t { Unknown = 0, Healthy = 1, Degraded = 2, Unhealthy = 3 };
std::string_view to_string(HealthStatus status);

struct ServiceState {
  std::uint32_t current_replicas = 0;
  std::uint32_t desired_replicas = 0;
  std::uint32_t min_replicas = 0;
  std::uint32_t max_replicas = 0;
  HealthStatus health_status = HealthStatus::Unknown;
  std::optional<std::uint64_t> last_scale_time;
  std::vector<NodeId> assigned_nodes;  // in order, duplicates allowed
  bool operator==(const ServiceState&) const = default;
};

struct NodeInfo {
  NodeId node_id = 0;
  std::string address;
  std::uint64_t registered_at = 0;   // ms since the Unix epoch
  std::uint64_t last_heartbeat = 0;  // ms since the Unix epoch
  bool operator==(const NodeInfo&) const = default;
};

struct ScaleEvent {
  std::string service_name;
  std::uint32_t from_replicas = 0;
  std::uint32_t to_replicas = 0;
  std::string reason;
  std::uint64_t timestamp = 0;  // in the submitter's time base
  bool operator==(const ScaleEvent&) const = default;
};

struct UpdateServiceState {
  std::string service_name;
  ServiceState state;
  bool operator==(const UpdateServiceState&) const = default;
};
struct RecordScaleEvent {
  std::string service_name;
  std::uint32_t from_replicas = 0;
  std::uint32_t to_replicas = 0;
  std::string reason;
  std::uint64_t timestamp = 0;
  bool operator==(const RecordScaleEvent&) const = default;
};
struct RegisterNode {
  NodeId node_id = 0;
  std::string address;
  bool operator==(const RegisterNode&) const = default;
};
struct DeregisterNode {
  NodeId node_id = 0;
  bool operator==(const DeregisterNode&) const = default;
};
struct UpdateServiceAssignment {
  std::string service_name;
  std::vector<NodeId> node_ids;
  bool operator==(const UpdateServiceAssignment&) const = default;
};

// The command of a normal log entry.
using RaftRequest =
    std::variant<UpdateServiceState, RecordScaleEvent, RegisterNode, DeregisterNode, UpdateServiceAssignment>;

// The result of applying one entry: success (apply never gives it a text) or failure with a text.
struct RaftResponse {
  bool success = true;
  std::optional<std::string> message;
  static RaftResponse ok() { return {}; }
  static RaftResponse failure(std::string message) { return {false, std::move(message)}; }
  bool operator==(const RaftResponse&) const = default;
};

// Milliseconds since the Unix epoch, as RegisterNode stamps them.
using WallClock = std::uint64_t (*)();
std::uint64_t system_wall_clock_ms();

struct ClusterState {
  // Written and read with the state, but only an installed snapshot sets them: the state machine
  // keeps its own position beside the state.
  std::optional<LogId> last_applied_log;
  StoredMembership last_membership;
  // Ordered maps: the written text is then the same on every member for the same state.
  std::map<std::string, ServiceState> services;
  std::map<NodeId, NodeInfo> nodes;
  std::vector<ScaleEvent> scale_events;  // oldest first; apply keeps the newest kMaxScaleEvents
  bool operator==(const ClusterState&) const = default;

  static constexpr std::size_t kMaxScaleEvents = 100;

  // Never throws. RegisterNode reads `clock`, so members that apply the same entry store their own
  // times; only UpdateServiceAssignment of an unknown service fails ("Service not found: NAME").
  RaftResponse apply(const RaftRequest& request, WallClock clock = system_wall_clock_ms);

  // Compact JSON with every key (absent values as null, node ids as decimal member names).
  std::string serialize() const;
  // Throws spec::ReadError with the reader's message; nothing is kept of a failed read.
  static ClusterState deserialize(std::string_view text);
};

}  // namespace orvane::scheduler
