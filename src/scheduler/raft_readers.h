#pragma once
// The descriptions of the cluster-state and engine records, by which they are read with the shared
// strict JSON reader and written as JSON (raft_json.h): every record takes an object (unknown
// members skipped) or an array of its values in declared order, and is written as an object of
// every key in that order. Records only written are described too, so that every key is spelled
// in one place.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "orvane/scheduler/cluster_state.h"
#include "orvane/scheduler/raft_entry.h"
#include "orvane/scheduler/raft_ids.h"
#include "orvane/spec/json_reader.h"
#include "orvane/spec/record_reader.h"

namespace orvane::scheduler {

const spec::RecordDescription<LeaderId>& describe(std::type_identity<LeaderId>);
const spec::RecordDescription<LogId>& describe(std::type_identity<LogId>);
const spec::RecordDescription<Vote>& describe(std::type_identity<Vote>);
const spec::RecordDescription<BasicNode>& describe(std::type_identity<BasicNode>);
const spec::RecordDescription<Membership>& describe(std::type_identity<Membership>);
const spec::RecordDescription<StoredMembership>& describe(std::type_identity<StoredMembership>);
const spec::RecordDescription<ServiceState>& describe(std::type_identity<ServiceState>);
const spec::RecordDescription<NodeInfo>& describe(std::type_identity<NodeInfo>);
const spec::RecordDescription<ScaleEvent>& describe(std::type_identity<ScaleEvent>);
const spec::RecordDescription<ClusterState>& describe(std::type_identity<ClusterState>);
const spec::RecordDescription<SnapshotMeta>& describe(std::type_identity<SnapshotMeta>);
const spec::RecordDescription<UpdateServiceState>& describe(std::type_identity<UpdateServiceState>);
const spec::RecordDescription<RecordScaleEvent>& describe(std::type_identity<RecordScaleEvent>);
const spec::RecordDescription<RegisterNode>& describe(std::type_identity<RegisterNode>);
const spec::RecordDescription<DeregisterNode>& describe(std::type_identity<DeregisterNode>);
const spec::RecordDescription<UpdateServiceAssignment>& describe(std::type_identity<UpdateServiceAssignment>);

std::span<const std::string_view> enum_names(std::type_identity<HealthStatus>);

// Maps: a repeated member replaces the earlier one. Node-id member names are a JSON number
// (fitting 64 bits) inside the quotes.
void read_value(spec::ReadContext& context, spec::NodeId node, std::map<std::string, ServiceState>& out);
void read_value(spec::ReadContext& context, spec::NodeId node, std::map<NodeId, NodeInfo>& out);
void read_value(spec::ReadContext& context, spec::NodeId node, std::map<NodeId, BasicNode>& out);
// Node-id maps are written with decimal member names, ascending.
template <class V>
void write_value(spec::ValueWriter& writer, const std::map<NodeId, V>& map) {
  writer.begin_mapping();
  for (const auto& [id, value] : map) {
    writer.key(std::to_string(id));
    write_value(writer, value);
  }
  writer.end_mapping();
}

// The record read from the text. A syntax fault inside the value (in a skipped member, say)
// outranks what the record reader found; one after the value counts only once the value is read.
template <class R>
R read_json_strictly(std::string_view text) {
  const spec::Document document = spec::parse_json(text);
  spec::ReadContext context(document, spec::Conversion::Json);
  R out{};
  try {
    spec::read_value(context, 0, out);
  } catch (const spec::ReadError&) {
    if (document.ends_in_error() && document.last() < document.end(0)) context.resolve(document.last());
    throw;
  }
  if (document.ends_in_error()) context.resolve(document.last());
  return out;
}

}  // namespace orvane::scheduler
