/*
 * Writes Raft log entries and client requests through a spec::ValueWriter in externally tagged
 * form. Each value becomes a one-key mapping whose key names the variant alternative; the one
 * exception is a blank payload, which is written as the bare string "Blank". write_tagged does
 * this wrapping for both RaftRequest alternatives and Entry payloads.
 */
#include "orvane/scheduler/raft_json.h"

#include <string_view>
#include <variant>

#include "raft_readers.h"

namespace orvane::scheduler {
namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

template <class T>
void write_tagged(spec::ValueWriter& writer, std::string_view name, const T& value) {
  writer.begin_mapping();
  writer.key(name);
  write_value(writer, value);
  writer.end_mapping();
}

}  // namespace

void write_value(spec::ValueWriter& writer, const RaftRequest& request) {
  // In the order of RaftRequest's alternatives.
  static constexpr std::string_view kNames[] = {"UpdateServiceState", "RecordScaleEvent", "RegisterNode",
                                                "DeregisterNode", "UpdateServiceAssignment"};
  // request.index() picks the name, so kNames must hold one name per RaftRequest alternative, in
  // the same order.
  std::visit([&](const auto& r) { write_tagged(writer, kNames[request.index()], r); }, request);
}

void write_value(spec::ValueWriter& writer, const Entry& entry) {
  writer.begin_mapping();
  writer.key("log_id");
  write_value(writer, entry.log_id);
  writer.key("payload");
  // A Normal payload is tagged twice, for example {"payload": {"Normal": {"RegisterNode":
  // {...}}}}.
  std::visit(Overloaded{
                 [&](const BlankPayload&) { writer.string("Blank"); },
                 [&](const RaftRequest& request) { write_tagged(writer, "Normal", request); },
                 [&](const Membership& membership) { write_tagged(writer, "Membership", membership); },
             },
             entry.payload);
  writer.end_mapping();
}

}  // namespace orvane::scheduler
