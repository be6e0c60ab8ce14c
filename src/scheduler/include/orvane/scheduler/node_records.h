#pragma once
// Records in which a cluster API describes nodes: the reply to a node's join request and the
// node status entries. This system only reads them, with the shared strict JSON reader: every
// field required, a repeated key refused, other keys skipped, the object or the array form.
// Readers throw spec::ReadError ("missing field `peers` at line 1 column 40"). Texts are kept as
// received, unchecked; print them escaped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/scheduler/raft_ids.h"

namespace orvane::scheduler {

// One member the cluster already has.
struct PeerNode {
  std::string node_id;
  NodeId raft_node_id = 0;
  std::string advertise_addr;
  std::uint16_t overlay_port = 0;
  std::uint16_t raft_port = 0;
  std::string wg_public_key;
  std::string overlay_ip;
  bool operator==(const PeerNode&) const = default;
};

// The identity the cluster gives a joining node, and the other members.
struct NodeJoinResponse {
  std::string node_id;
  NodeId raft_node_id = 0;
  std::string overlay_ip;
  std::vector<PeerNode> peers;
  bool operator==(const NodeJoinResponse&) const = default;

  // The whole reply body; only white space may follow the value.
  static NodeJoinResponse deserialize(std::string_view text);
};

struct NodeStatus {
  std::string id;
  std::string address;
  std::string status;
  std::string mode;  // "full", "dedicated", "replicate", or whatever the cluster says
  std::vector<std::string> services;
  bool is_leader = false;
  bool operator==(const NodeStatus&) const = default;

  // One record as the whole text.
  static NodeStatus deserialize(std::string_view text);
  // A JSON array of records; a fault in any element fails the whole list.
  static std::vector<NodeStatus> deserialize_list(std::string_view text);
};

}  // namespace orvane::scheduler
