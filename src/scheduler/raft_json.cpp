#include "orvane/scheduler/raft_json.h"

#include <string>

namespace orvane::scheduler {
namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

Json json_of(const LeaderId& id) {
  Json out = Json::object();
  out["term"] = id.term;
  out["node_id"] = id.node_id;
  return out;
}

Json json_of(const LogId& id) {
  Json out = Json::object();
  out["leader_id"] = json_of(id.leader_id);
  out["index"] = id.index;
  return out;
}

Json json_of(const std::optional<LogId>& id) { return id ? json_of(*id) : Json(nullptr); }

Json json_of(const Vote& vote) {
  Json out = Json::object();
  out["leader_id"] = json_of(vote.leader_id);
  out["committed"] = vote.committed;
  return out;
}

Json json_of(const Membership& membership) {
  Json configs = Json::array();
  for (const std::set<NodeId>& config : membership.configs) {
    Json voters = Json::array();
    for (NodeId id : config) voters.push_back(id);
    configs.push_back(std::move(voters));
  }
  Json nodes = Json::object();
  for (const auto& [id, node] : membership.nodes) {
    Json addr = Json::object();
    addr["addr"] = node.addr;
    nodes[std::to_string(id)] = std::move(addr);
  }
  Json out = Json::object();
  out["configs"] = std::move(configs);
  out["nodes"] = std::move(nodes);
  return out;
}

Json json_of(const StoredMembership& membership) {
  Json out = Json::object();
  out["log_id"] = json_of(membership.log_id);
  out["membership"] = json_of(membership.membership);
  return out;
}

Json json_of(const ServiceState& state) {
  Json out = Json::object();
  out["current_replicas"] = state.current_replicas;
  out["desired_replicas"] = state.desired_replicas;
  out["min_replicas"] = state.min_replicas;
  out["max_replicas"] = state.max_replicas;
  out["health_status"] = std::string(to_string(state.health_status));
  out["last_scale_time"] = state.last_scale_time ? Json(*state.last_scale_time) : Json(nullptr);
  Json nodes = Json::array();
  for (NodeId id : state.assigned_nodes) nodes.push_back(id);
  out["assigned_nodes"] = std::move(nodes);
  return out;
}

Json json_of(const NodeInfo& node) {
  Json out = Json::object();
  out["node_id"] = node.node_id;
  out["address"] = node.address;
  out["registered_at"] = node.registered_at;
  out["last_heartbeat"] = node.last_heartbeat;
  return out;
}

Json json_of(const ScaleEvent& event) {
  Json out = Json::object();
  out["service_name"] = event.service_name;
  out["from_replicas"] = event.from_replicas;
  out["to_replicas"] = event.to_replicas;
  out["reason"] = event.reason;
  out["timestamp"] = event.timestamp;
  return out;
}

Json json_of(const RaftRequest& request) {
  Json out = Json::object();
  std::visit(Overloaded{
                 [&](const UpdateServiceState& r) {
                   Json inner = Json::object();
                   inner["service_name"] = r.service_name;
                   inner["state"] = json_of(r.state);
                   out["UpdateServiceState"] = std::move(inner);
                 },
                 [&](const RecordScaleEvent& r) {
                   Json inner = Json::object();
                   inner["service_name"] = r.service_name;
                   inner["from_replicas"] = r.from_replicas;
                   inner["to_replicas"] = r.to_replicas;
                   inner["reason"] = r.reason;
                   inner["timestamp"] = r.timestamp;
                   out["RecordScaleEvent"] = std::move(inner);
                 },
                 [&](const RegisterNode& r) {
                   Json inner = Json::object();
                   inner["node_id"] = r.node_id;
                   inner["address"] = r.address;
                   out["RegisterNode"] = std::move(inner);
                 },
                 [&](const DeregisterNode& r) {
                   Json inner = Json::object();
                   inner["node_id"] = r.node_id;
                   out["DeregisterNode"] = std::move(inner);
                 },
                 [&](const UpdateServiceAssignment& r) {
                   Json inner = Json::object();
                   inner["service_name"] = r.service_name;
                   Json ids = Json::array();
                   for (NodeId id : r.node_ids) ids.push_back(id);
                   inner["node_ids"] = std::move(ids);
                   out["UpdateServiceAssignment"] = std::move(inner);
                 },
             },
             request);
  return out;
}

Json json_of(const Entry& entry) {
  Json payload = std::visit(Overloaded{
                                [](const BlankPayload&) { return Json("Blank"); },
                                [](const RaftRequest& request) {
                                  Json out = Json::object();
                                  out["Normal"] = json_of(request);
                                  return out;
                                },
                                [](const Membership& membership) {
                                  Json out = Json::object();
                                  out["Membership"] = json_of(membership);
                                  return out;
                                },
                            },
                            entry.payload);
  Json out = Json::object();
  out["log_id"] = json_of(entry.log_id);
  out["payload"] = std::move(payload);
  return out;
}

Json json_of(const SnapshotMeta& meta) {
  Json out = Json::object();
  out["last_log_id"] = json_of(meta.last_log_id);
  out["last_membership"] = json_of(meta.last_membership);
  out["snapshot_id"] = meta.snapshot_id;
  return out;
}

Json json_of(const ClusterState& state) {
  Json services = Json::object();
  for (const auto& [name, service] : state.services) services[name] = json_of(service);
  Json nodes = Json::object();
  for (const auto& [id, node] : state.nodes) nodes[std::to_string(id)] = json_of(node);
  Json events = Json::array();
  for (const ScaleEvent& event : state.scale_events) events.push_back(json_of(event));
  Json out = Json::object();
  out["last_applied_log"] = json_of(state.last_applied_log);
  out["last_membership"] = json_of(state.last_membership);
  out["services"] = std::move(services);
  out["nodes"] = std::move(nodes);
  out["scale_events"] = std::move(events);
  return out;
}

// Texts reach here only from the strict reader or from callers held to UTF-8, so the strict
// error handler never fires.
std::string compact(const Json& value) { return value.dump(); }

}  // namespace orvane::scheduler
