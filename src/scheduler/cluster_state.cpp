/*
 * Applies replicated commands to the cluster state, writes and reads it as JSON, answers voter
 * questions and names snapshots. apply dispatches the command variant to one lambda per command
 * type through the Overloaded visitor. Each lambda changes services, nodes or scale_events, and
 * only an assignment for an unknown service fails. Apart from RegisterNode's clock reading, each
 * result depends only on the entry and the existing state.
 */
#include "orvane/scheduler/cluster_state.h"

#include <algorithm>
#include <chrono>

#include "orvane/scheduler/raft_entry.h"
#include "raft_readers.h"

namespace orvane::scheduler {
namespace {

// Merges the lambdas into one visitor whose overloaded operator() picks the lambda by command
// type; C++20 aggregate deduction builds it from the lambda list without a deduction guide.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

std::string_view to_string(HealthStatus status) {
  // Indexes the name table returned by enum_names by the enum's numeric value, so Degraded (2)
  // takes the third name.
  return enum_names(std::type_identity<HealthStatus>{})[static_cast<std::size_t>(status)];
}

std::uint64_t system_wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock before the epoch is clamped to 0 instead of wrapping into a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

RaftResponse ClusterState::apply(const RaftRequest& request, WallClock clock) {
  return std::visit(
      Overloaded{
          [&](const UpdateServiceState& r) {
            // Replaces the whole ServiceState, assigned_nodes and last_scale_time included.
            services.insert_or_assign(r.service_name, r.state);
            return RaftResponse::ok();
          },
          [&](const RecordScaleEvent& r) {
            scale_events.push_back({r.service_name, r.from_replicas, r.to_replicas, r.reason, r.timestamp});
            // Appending the 101st event erases the oldest, keeping the newest 100 in order.
            if (scale_events.size() > kMaxScaleEvents) scale_events.erase(scale_events.begin());
            // An event for an unknown service is still kept in the history but changes no service.
            if (auto found = services.find(r.service_name); found != services.end()) {
              found->second.last_scale_time = r.timestamp;
              found->second.current_replicas = r.to_replicas;
            }
            return RaftResponse::ok();
          },
          [&](const RegisterNode& r) {
            const std::uint64_t now = clock();
            // Re-registering a known node resets both registered_at and last_heartbeat to now.
            nodes.insert_or_assign(r.node_id, NodeInfo{r.node_id, r.address, now, now});
            return RaftResponse::ok();
          },
          [&](const DeregisterNode& r) {
            nodes.erase(r.node_id);
            // Removes every occurrence of the node from every service's assignment, duplicates
            // included.
            for (auto& [name, service] : services) std::erase(service.assigned_nodes, r.node_id);
            return RaftResponse::ok();
          },
          [&](const UpdateServiceAssignment& r) {
            auto found = services.find(r.service_name);
            if (found == services.end()) return RaftResponse::failure("Service not found: " + r.service_name);
            found->second.assigned_nodes = r.node_ids;
            return RaftResponse::ok();
          },
      },
      request);
}

std::string ClusterState::serialize() const { return spec::compact_json(*this); }

ClusterState ClusterState::deserialize(std::string_view text) { return read_json_strictly<ClusterState>(text); }

std::set<NodeId> Membership::voters() const {
  std::set<NodeId> all;
  // The union of all configurations, so a node listed in any of them counts as a voter.
  for (const std::set<NodeId>& config : configs) all.insert(config.begin(), config.end());
  return all;
}

bool Membership::is_voter(NodeId id) const {
  return std::any_of(configs.begin(), configs.end(), [id](const std::set<NodeId>& c) { return c.contains(id); });
}

std::string snapshot_id_of(const std::optional<LogId>& last_log_id) {
  // Without a log id the name is "0-0"; term 3, leader node 1, index 42 gives "T3-N1-42".
  if (!last_log_id) return "0-0";
  return "T" + std::to_string(last_log_id->leader_id.term) + "-N" + std::to_string(last_log_id->leader_id.node_id) +
         "-" + std::to_string(last_log_id->index);
}

}  // namespace orvane::scheduler
