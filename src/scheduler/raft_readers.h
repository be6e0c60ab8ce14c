#pragma once
// Record descriptions and map readers for the shared strict JSON reader: every record takes an
// object (unknown members skipped) or an array of its values in declared order.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "orvane/scheduler/cluster_state.h"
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

std::span<const std::string_view> enum_names(std::type_identity<HealthStatus>);

// Maps: a repeated member replaces the earlier one. Node-id member names are a JSON number
// (fitting 64 bits) inside the quotes.
void read_value(spec::ReadContext& context, spec::NodeId node, std::map<std::string, ServiceState>& out);
void read_value(spec::ReadContext& context, spec::NodeId node, std::map<NodeId, NodeInfo>& out);
void read_value(spec::ReadContext& context, spec::NodeId node, std::map<NodeId, BasicNode>& out);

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
