/*
 * Describes the JSON record shapes of PeerNode, NodeJoinResponse and NodeStatus and parses text
 * with them. Each describe overload builds a static table that pairs every member with a JSON key
 * and returns a reference to it, so the table is built once and outlives every call. Every listed
 * field is required, and keys that no field names are ignored instead of refused. The deserialize
 * entry points pass text to read_json_strictly, either for one record or for a JSON array of
 * NodeStatus records.
 */
#include "orvane/scheduler/node_records.h"

#include "raft_readers.h"

namespace orvane::scheduler {

using spec::field;
using spec::kRequired;

const spec::RecordDescription<PeerNode>& describe(std::type_identity<PeerNode>) {
  static constexpr spec::Field<PeerNode> fields[] = {
      field<&PeerNode::node_id>("node_id", kRequired),
      field<&PeerNode::raft_node_id>("raft_node_id", kRequired),
      field<&PeerNode::advertise_addr>("advertise_addr", kRequired),
      field<&PeerNode::overlay_port>("overlay_port", kRequired),
      field<&PeerNode::raft_port>("raft_port", kRequired),
      field<&PeerNode::wg_public_key>("wg_public_key", kRequired),
      field<&PeerNode::overlay_ip>("overlay_ip", kRequired),
  };
  // The quoted type name and the field table together make up the description; OtherKeys::Ignore
  // lets a payload carry keys this struct does not know.
  static constexpr spec::RecordDescription<PeerNode> description{"struct PeerNode", fields, spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<NodeJoinResponse>& describe(std::type_identity<NodeJoinResponse>) {
  static constexpr spec::Field<NodeJoinResponse> fields[] = {
      field<&NodeJoinResponse::node_id>("node_id", kRequired),
      field<&NodeJoinResponse::raft_node_id>("raft_node_id", kRequired),
      field<&NodeJoinResponse::overlay_ip>("overlay_ip", kRequired),
      field<&NodeJoinResponse::peers>("peers", kRequired),
  };
  static constexpr spec::RecordDescription<NodeJoinResponse> description{"struct NodeJoinResponse", fields,
                                                                         spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<NodeStatus>& describe(std::type_identity<NodeStatus>) {
  static constexpr spec::Field<NodeStatus> fields[] = {
      field<&NodeStatus::id>("id", kRequired),
      field<&NodeStatus::address>("address", kRequired),
      field<&NodeStatus::status>("status", kRequired),
      field<&NodeStatus::mode>("mode", kRequired),
      field<&NodeStatus::services>("services", kRequired),
      field<&NodeStatus::is_leader>("is_leader", kRequired),
  };
  static constexpr spec::RecordDescription<NodeStatus> description{"struct NodeStatus", fields,
                                                                   spec::OtherKeys::Ignore};
  return description;
}

NodeJoinResponse NodeJoinResponse::deserialize(std::string_view text) {
  return read_json_strictly<NodeJoinResponse>(text);
}

NodeStatus NodeStatus::deserialize(std::string_view text) { return read_json_strictly<NodeStatus>(text); }

// Reads a whole array, so the text must be a JSON list of status records and not a single object.
std::vector<NodeStatus> NodeStatus::deserialize_list(std::string_view text) {
  return read_json_strictly<std::vector<NodeStatus>>(text);
}

}  // namespace orvane::scheduler
