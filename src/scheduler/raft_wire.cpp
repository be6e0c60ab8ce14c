/*
 * Builds the JSON bodies sent to other Raft nodes for votes, appended entries and full snapshots,
 * and reads the replies. Vote requests and replies go through record descriptions and the shared
 * strict reader. The append-entries and snapshot bodies are assembled by hand. The append-entries
 * reply is an externally tagged enum, so a local reader walks the parsed document for it. Every
 * reader parses the whole text first and also reports a syntax fault that trails a successful
 * read.
 */
#include "orvane/scheduler/raft_wire.h"

#include <array>

#include "orvane/scheduler/raft_json.h"
#include "raft_readers.h"

namespace orvane::scheduler {

// Only the vote of a snapshot reply is read; OtherKeys::Ignore skips its other members.
struct SnapshotReply {
  Vote vote;
};

// vote must be present; last_log_id may be absent.
const spec::RecordDescription<VoteRequest>& describe(std::type_identity<VoteRequest>) {
  static constexpr spec::Field<VoteRequest> fields[] = {
      spec::field<&VoteRequest::vote>("vote", spec::kRequired),
      spec::field<&VoteRequest::last_log_id>("last_log_id"),
  };
  static constexpr spec::RecordDescription<VoteRequest> description{"struct VoteRequest", fields,
                                                                     spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<VoteResponse>& describe(std::type_identity<VoteResponse>) {
  static constexpr spec::Field<VoteResponse> fields[] = {
      spec::field<&VoteResponse::vote>("vote", spec::kRequired),
      spec::field<&VoteResponse::vote_granted>("vote_granted", spec::kRequired),
      spec::field<&VoteResponse::last_log_id>("last_log_id"),
  };
  static constexpr spec::RecordDescription<VoteResponse> description{"struct VoteResponse", fields,
                                                                      spec::OtherKeys::Ignore};
  return description;
}

const spec::RecordDescription<SnapshotReply>& describe(std::type_identity<SnapshotReply>) {
  static constexpr spec::Field<SnapshotReply> fields[] = {spec::field<&SnapshotReply::vote>("vote", spec::kRequired)};
  // The record name used in messages is "struct SnapshotResponse", not the C++ type name.
  static constexpr spec::RecordDescription<SnapshotReply> description{"struct SnapshotResponse", fields,
                                                                       spec::OtherKeys::Ignore};
  return description;
}

namespace {

// The order must match AppendEntriesResponse::Kind, because a variant's position here is cast
// straight to the kind.
constexpr std::array<std::string_view, 4> kReplyVariants = {"Success", "PartialSuccess", "Conflict", "HigherVote"};
constexpr std::string_view kReplyName = "enum AppendEntriesResponse";

// Looks the name up by position in kReplyVariants. An unknown name is reported at the given node
// together with the list of accepted names.
AppendEntriesResponse::Kind reply_kind(spec::ReadContext& context, spec::NodeId at, std::string_view name) {
  for (std::size_t i = 0; i < kReplyVariants.size(); ++i) {
    if (kReplyVariants[i] == name) return static_cast<AppendEntriesResponse::Kind>(i);
  }
  context.fail_at("unknown variant `" + std::string(name) + "`, expected " + spec::name_list(kReplyVariants), at);
}

AppendEntriesResponse read_reply(spec::ReadContext& context, spec::NodeId node) {
  using Kind = AppendEntriesResponse::Kind;
  node = context.resolve(node);
  const spec::Document& document = context.document();
  const spec::Value value = context.classify(node);
  // A bare string is the unit form. It is accepted only for Success and Conflict, so
  // "PartialSuccess" alone is refused because that variant needs a value.
  if (value.kind == spec::ValueKind::String) {
    const Kind kind = reply_kind(context, node, value.text);
    if (kind == Kind::PartialSuccess || kind == Kind::HigherVote) context.fail_at("invalid type: unit variant, expected newtype variant", node);
    return {kind, {}, {}};
  }
  if (value.kind != spec::ValueKind::Mapping) context.fail_type(node, kReplyName);
  // The mapping must hold exactly one key, which means the value after the first key must end
  // where the mapping ends. For example, {"Conflict":null,"x":1} fails because the value of
  // "Conflict" ends before the mapping does.
  const spec::NodeId key = node + 1;
  if (key == document.end(node) || document.end(document.end(key)) != document.end(node)) {
    context.fail_at("invalid value: map, expected map with a single key", node);
  }
  // A value follows its key directly, so the node at the key's end is the value.
  const spec::NodeId inner = document.end(key);
  AppendEntriesResponse reply;
  reply.kind = reply_kind(context, key, context.read_text(key));
  switch (reply.kind) {
    case Kind::Success:
    case Kind::Conflict:
      // In mapping form, Success and Conflict accept only a value that is_absent reports as
      // absent.
      if (!context.is_absent(inner)) context.fail_type(inner, "unit");
      break;
    case Kind::PartialSuccess:
      // PartialSuccess carries the matching log id and HigherVote carries a vote; each is read
      // with the generic record reader.
      spec::read_value(context, inner, reply.matching);
      break;
    case Kind::HigherVote:
      spec::read_value(context, inner, reply.vote);
      break;
  }
  return reply;
}

}  // namespace

std::string vote_body(const VoteRequest& request) { return spec::compact_json(request); }

// Written by hand: a description would need a reader of its entries, whose payloads are externally
// tagged (raft_json.h), a form the record reader does not read.
std::string append_entries_body(const AppendEntriesRequest& request) {
  // Keys are written in the order vote, prev_log_id, entries, leader_commit, each through the same
  // write_value overloads used for the records.
  spec::JsonWriter writer(spec::JsonLayout::Compact);
  writer.begin_mapping();
  writer.key("vote");
  write_value(writer, request.vote);
  writer.key("prev_log_id");
  write_value(writer, request.prev_log_id);
  writer.key("entries");
  write_value(writer, request.entries);
  writer.key("leader_commit");
  write_value(writer, request.leader_commit);
  writer.end_mapping();
  return writer.text();
}

// Written by hand: one JSON value per byte would cost far more than the text.
std::string full_snapshot_body(const Vote& vote, const SnapshotMeta& meta, std::span<const std::uint8_t> data) {
  // Bytes become a JSON array of decimal numbers, so {0x01, 0xff} gives [1,255]. The reserve
  // allows up to four characters per byte ("255,") plus room for the meta.
  std::string body = R"({"vote":)" + spec::compact_json(vote) + R"(,"snapshot_data":[)";
  body.reserve(body.size() + data.size() * 4 + 256);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) body += ',';
    body += std::to_string(data[i]);
  }
  // The body closes with meta, giving the key order vote, snapshot_data, meta.
  body += R"(],"meta":)" + spec::compact_json(meta) + "}";
  return body;
}

VoteResponse read_vote_reply(std::string_view text) { return read_json_strictly<VoteResponse>(text); }

// Unlike read_json_strictly, a read error here propagates as it is. A trailing syntax fault is
// reported only after the reply has been read successfully.
AppendEntriesResponse read_append_entries_reply(std::string_view text) {
  const spec::Document document = spec::parse_json(text);
  spec::ReadContext context(document, spec::Conversion::Json);
  AppendEntriesResponse reply = read_reply(context, 0);
  if (document.ends_in_error()) context.resolve(document.last());
  return reply;
}

// The rest of the reply is checked for syntax and then dropped; only the vote is returned.
Vote read_full_snapshot_reply(std::string_view text) { return read_json_strictly<SnapshotReply>(text).vote; }

}  // namespace orvane::scheduler
