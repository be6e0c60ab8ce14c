#pragma once
// The JSON forms of the cluster-state records and the engine's records, as written into snapshots
// and Raft request bodies: objects with every key in declared order, null for an absent value,
// node ids as decimal member names in ascending order. Writers cannot fail.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "orvane/scheduler/cluster_state.h"
#include "orvane/scheduler/raft_entry.h"
#include "orvane/scheduler/raft_ids.h"

namespace orvane::scheduler {

using Json = nlohmann::ordered_json;

Json json_of(const LeaderId& id);
Json json_of(const LogId& id);
Json json_of(const std::optional<LogId>& id);
Json json_of(const Vote& vote);
Json json_of(const Membership& membership);
Json json_of(const StoredMembership& membership);
Json json_of(const ServiceState& state);
Json json_of(const NodeInfo& node);
Json json_of(const ScaleEvent& event);
Json json_of(const RaftRequest& request);
Json json_of(const Entry& entry);
Json json_of(const SnapshotMeta& meta);
Json json_of(const ClusterState& state);

// No white space; only the quotation mark, the backslash and control characters escaped.
std::string compact(const Json& value);

}  // namespace orvane::scheduler
