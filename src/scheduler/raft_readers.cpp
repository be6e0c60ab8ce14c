/*
 * Tells the spec reader how to read the Raft and cluster-state types from a parsed document. Each
 * describe() returns a static RecordDescription that lists JSON keys, marks which keys are
 * required and ignores unlisted keys. enum_names lists the HealthStatus spellings, and the
 * read_value overloads read keyed maps. Maps keyed by NodeId need mapping keys that spell a
 * non-negative integer fitting in 64 bits, checked by read_node_key; string-keyed maps take the
 * key text as it is. read_map clears its output first, and a repeated key keeps its last value.
 */
#include "raft_readers.h"

#include <array>
#include <cctype>

namespace orvane::scheduler {
namespace {

using spec::field;
using spec::kRequired;

// The whole member name as a JSON number that fits 64 bits.
NodeId read_node_key(spec::ReadContext& context, spec::NodeId key) {
  // The key text is first checked against the JSON number grammar. Anything not shaped like a
  // number gets the generic kNotNumeric message before any type-specific message.
  const std::string_view text = context.read_text(key);
  constexpr std::string_view kNotNumeric = "invalid value: expected key to be a number in quotes";
  // The first character must be a digit or a minus sign, so "+1", " 1" and an empty key fail here.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
    context.fail_at(std::string(kNotNumeric), key);
  }
  // at skips an optional leading minus; digits_from marks where the integer digits start.
  std::size_t at = text[0] == '-' ? 1 : 0;
  const std::size_t digits_from = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  const std::string_view digits = text.substr(digits_from, at - digits_from);
  // JSON forbids leading zeros, so "0" passes and "007" fails. A lone "-" has no digits and also
  // fails.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) context.fail_at(std::string(kNotNumeric), key);
  bool fraction = false;
  // Fraction and exponent parts are checked in full first, so "1." and "1e" get the generic
  // message. Well-formed ones such as "1.5" or "1e3" get the floating point message instead.
  if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E')) {
    fraction = true;
    if (text[at] == '.') {
      ++at;
      const std::size_t from = at;
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
      if (at == from) context.fail_at(std::string(kNotNumeric), key);
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      // An exponent may carry one sign, and at least one digit must follow it.
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      const std::size_t from = at;
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
      if (at == from) context.fail_at(std::string(kNotNumeric), key);
    }
  }
  // Trailing characters, as in "12a" or "1 ", fail with the generic message.
  if (at != text.size()) context.fail_at(std::string(kNotNumeric), key);
  const std::string shown(text);
  if (fraction) context.fail_at("invalid type: floating point `" + shown + "`, expected u64", key);
  // "-0" reads as 0, while any other negative, such as "-5", is reported as an integer outside
  // u64.
  if (text[0] == '-') {
    if (digits == "0") return 0;
    context.fail_value("integer `" + shown + "`", "u64", key);
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit fits only if value <= (max - digit) / 10. For "18446744073709551615", the
    // last step has value 1844674407370955161 and digit 5; the bound (max-5)/10 is
    // 1844674407370955161, so it passes. For "...616" the digit is 6 and the bound is
    // 1844674407370955160, so it fails.
    if (value > (~std::uint64_t{0} - digit) / 10) context.fail_value("integer `" + shown + "`", "u64", key);
    value = value * 10 + digit;
  }
  return value;
}

template <class Key, class Value, class ReadKey>
void read_map(spec::ReadContext& context, spec::NodeId node, std::map<Key, Value>& out, ReadKey&& read_key) {
  // The node is resolved before its kind is checked.
  node = context.resolve(node);
  // out is cleared before the kind check, so earlier contents are gone even when the node turns
  // out not to be a mapping.
  out.clear();
  if (context.document().kind(node) != spec::NodeKind::Mapping) context.fail_type(node, "a map");
  // The nest scope is held across the whole walk over pairs.
  spec::ReadContext::NestScope nest(context, node);
  context.each_pair(node, [&](spec::NodeId key, spec::NodeId value) {
    Key k = read_key(key);
    // Each value starts value-initialized and is then filled by the matching read_value overload.
    Value v{};
    spec::read_value(context, value, v);
    // A key seen twice keeps its last value. This also holds for two spellings of one NodeId: "0"
    // and "-0" both read as 0.
    out.insert_or_assign(std::move(k), std::move(v));
  });
}

}  // namespace

const spec::RecordDescription<LeaderId>& describe(std::type_identity<LeaderId>) {
  static constexpr spec::Field<LeaderId> fields[] = {
      field<&LeaderId::term>("term", kRequired),
      field<&LeaderId::node_id>("node_id", kRequired),
  };
  // OtherKeys::Ignore skips keys that are not listed instead of rejecting them. Every description
  // in this file uses it.
  static constexpr spec::RecordDescription<LeaderId> description{"struct LeaderId", fields, spec::OtherKeys::Ignore};
  return description;
}

// Both parts of a LogId must be present.
const spec::RecordDescription<LogId>& describe(std::type_identity<LogId>) {
  static constexpr spec::Field<LogId> fields[] = {
      field<&LogId::leader_id>("leader_id", kRequired),
      field<&LogId::index>("index", kRequired),
  };
  static constexpr spec::RecordDescription<LogId> description{"struct LogId", fields, spec::OtherKeys::Ignore};
  return description;
}

// leader_id and committed are both required.
const spec::RecordDescription<Vote>& describe(std::type_identity<Vote>) {
  static constexpr spec::Field<Vote> fields[] = {
      field<&Vote::leader_id>("leader_id", kRequired),
      field<&Vote::committed>("committed", kRequired),
  };
  static constexpr spec::RecordDescription<Vote> description{"struct Vote", fields, spec::OtherKeys::Ignore};
  return description;
}

// addr is the address that RaftHttpTransport later passes to normalize_node_url.
const spec::RecordDescription<BasicNode>& describe(std::type_identity<BasicNode>) {
  static constexpr spec::Field<BasicNode> fields[] = {field<&BasicNode::addr>("addr", kRequired)};
  static constexpr spec::RecordDescription<BasicNode> description{"struct BasicNode", fields, spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<Membership>& describe(std::type_identity<Membership>) {
  static constexpr spec::Field<Membership> fields[] = {
      // Voter sets keep each id once, ascending, whatever the array holds.
      field<&Membership::configs>("configs", kRequired),
      field<&Membership::nodes>("nodes", kRequired),
  };
  static constexpr spec::RecordDescription<Membership> description{"struct Membership", fields,
                                                                    spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<StoredMembership>& describe(std::type_identity<StoredMembership>) {
  // log_id is not marked required, unlike membership.
  static constexpr spec::Field<StoredMembership> fields[] = {
      field<&StoredMembership::log_id>("log_id"),
      field<&StoredMembership::membership>("membership", kRequired),
  };
  static constexpr spec::RecordDescription<StoredMembership> description{"struct StoredMembership", fields,
                                                                          spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<ServiceState>& describe(std::type_identity<ServiceState>) {
  // last_scale_time is the only key here not marked required.
  static constexpr spec::Field<ServiceState> fields[] = {
      field<&ServiceState::current_replicas>("current_replicas", kRequired),
      field<&ServiceState::desired_replicas>("desired_replicas", kRequired),
      field<&ServiceState::min_replicas>("min_replicas", kRequired),
      field<&ServiceState::max_replicas>("max_replicas", kRequired),
      field<&ServiceState::health_status>("health_status", kRequired),
      field<&ServiceState::last_scale_time>("last_scale_time"),
      field<&ServiceState::assigned_nodes>("assigned_nodes", kRequired),
  };
  static constexpr spec::RecordDescription<ServiceState> description{"struct ServiceState", fields,
                                                                      spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<NodeInfo>& describe(std::type_identity<NodeInfo>) {
  // All four NodeInfo keys are required.
  static constexpr spec::Field<NodeInfo> fields[] = {
      field<&NodeInfo::node_id>("node_id", kRequired),
      field<&NodeInfo::address>("address", kRequired),
      field<&NodeInfo::registered_at>("registered_at", kRequired),
      field<&NodeInfo::last_heartbeat>("last_heartbeat", kRequired),
  };
  static constexpr spec::RecordDescription<NodeInfo> description{"struct NodeInfo", fields, spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<ScaleEvent>& describe(std::type_identity<ScaleEvent>) {
  // ScaleEvent and RecordScaleEvent below list the same five required keys.
  static constexpr spec::Field<ScaleEvent> fields[] = {
      field<&ScaleEvent::service_name>("service_name", kRequired),
      field<&ScaleEvent::from_replicas>("from_replicas", kRequired),
      field<&ScaleEvent::to_replicas>("to_replicas", kRequired),
      field<&ScaleEvent::reason>("reason", kRequired),
      field<&ScaleEvent::timestamp>("timestamp", kRequired),
  };
  static constexpr spec::RecordDescription<ScaleEvent> description{"struct ScaleEvent", fields,
                                                                    spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<ClusterState>& describe(std::type_identity<ClusterState>) {
  // last_applied_log is the only key here not marked required; the three maps are read by the
  // read_value overloads below.
  static constexpr spec::Field<ClusterState> fields[] = {
      field<&ClusterState::last_applied_log>("last_applied_log"),
      field<&ClusterState::last_membership>("last_membership", kRequired),
      field<&ClusterState::services>("services", kRequired),
      field<&ClusterState::nodes>("nodes", kRequired),
      field<&ClusterState::scale_events>("scale_events", kRequired),
  };
  static constexpr spec::RecordDescription<ClusterState> description{"struct ClusterState", fields,
                                                                      spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<SnapshotMeta>& describe(std::type_identity<SnapshotMeta>) {
  // last_log_id is not marked required, while last_membership and snapshot_id are.
  static constexpr spec::Field<SnapshotMeta> fields[] = {
      field<&SnapshotMeta::last_log_id>("last_log_id"),
      field<&SnapshotMeta::last_membership>("last_membership", kRequired),
      field<&SnapshotMeta::snapshot_id>("snapshot_id", kRequired),
  };
  static constexpr spec::RecordDescription<SnapshotMeta> description{"struct SnapshotMeta", fields,
                                                                      spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<UpdateServiceState>& describe(std::type_identity<UpdateServiceState>) {
  // state is read with the ServiceState description above.
  static constexpr spec::Field<UpdateServiceState> fields[] = {
      field<&UpdateServiceState::service_name>("service_name", kRequired),
      field<&UpdateServiceState::state>("state", kRequired),
  };
  static constexpr spec::RecordDescription<UpdateServiceState> description{"struct UpdateServiceState",
                                                                            fields, spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<RecordScaleEvent>& describe(std::type_identity<RecordScaleEvent>) {
  static constexpr spec::Field<RecordScaleEvent> fields[] = {
      field<&RecordScaleEvent::service_name>("service_name", kRequired),
      field<&RecordScaleEvent::from_replicas>("from_replicas", kRequired),
      field<&RecordScaleEvent::to_replicas>("to_replicas", kRequired),
      field<&RecordScaleEvent::reason>("reason", kRequired),
      field<&RecordScaleEvent::timestamp>("timestamp", kRequired),
  };
  static constexpr spec::RecordDescription<RecordScaleEvent> description{"struct RecordScaleEvent",
                                                                          fields, spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<RegisterNode>& describe(std::type_identity<RegisterNode>) {
  // node_id and address are both required.
  static constexpr spec::Field<RegisterNode> fields[] = {
      field<&RegisterNode::node_id>("node_id", kRequired),
      field<&RegisterNode::address>("address", kRequired),
  };
  static constexpr spec::RecordDescription<RegisterNode> description{"struct RegisterNode", fields,
                                                                      spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<DeregisterNode>& describe(std::type_identity<DeregisterNode>) {
  static constexpr spec::Field<DeregisterNode> fields[] = {field<&DeregisterNode::node_id>("node_id", kRequired)};
  static constexpr spec::RecordDescription<DeregisterNode> description{"struct DeregisterNode",
                                                                        fields, spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<UpdateServiceAssignment>& describe(std::type_identity<UpdateServiceAssignment>) {
  // node_ids is read as the field's own container type, with no per-id check in this file.
  static constexpr spec::Field<UpdateServiceAssignment> fields[] = {
      field<&UpdateServiceAssignment::service_name>("service_name", kRequired),
      field<&UpdateServiceAssignment::node_ids>("node_ids", kRequired),
  };
  static constexpr spec::RecordDescription<UpdateServiceAssignment> description{
      "struct UpdateServiceAssignment", fields, spec::OtherKeys::Ignore};
  return description;
}

std::span<const std::string_view> enum_names(std::type_identity<HealthStatus>) {
  // These are the four spellings listed for HealthStatus.
  static constexpr std::array<std::string_view, 4> names = {"Unknown", "Healthy", "Degraded", "Unhealthy"};
  return names;
}

void read_value(spec::ReadContext& context, spec::NodeId node, std::map<std::string, ServiceState>& out) {
  // Service names are used as map keys without any checking.
  read_map(context, node, out, [&](spec::NodeId key) { return std::string(context.read_text(key)); });
}

void read_value(spec::ReadContext& context, spec::NodeId node, std::map<NodeId, NodeInfo>& out) {
  // NodeInfo maps reject keys that read_node_key cannot turn into a u64.
  read_map(context, node, out, [&](spec::NodeId key) { return read_node_key(context, key); });
}

void read_value(spec::ReadContext& context, spec::NodeId node, std::map<NodeId, BasicNode>& out) {
  // Same key rules as the NodeInfo map, with BasicNode values.
  read_map(context, node, out, [&](spec::NodeId key) { return read_node_key(context, key); });
}

}  // namespace orvane::scheduler
