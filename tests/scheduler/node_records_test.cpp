/*
 * Tests the JSON readers for NodeJoinResponse and NodeStatus. Each record reads from an object,
 * with members in any order and unknown members skipped, or from an array in field order, and the
 * two forms can be mixed inside a list. Failures are compared by exact message through failure_of,
 * so positions are not part of the check.
 */
#include "orvane/scheduler/node_records.h"

#include <gtest/gtest.h>

#include "orvane/spec/read_error.h"

namespace orvane::scheduler {
namespace {

// One peer as an object; kPeerRecord is the record it must read as.
constexpr std::string_view kPeer =
    R"({"node_id":"n2","raft_node_id":2,"advertise_addr":"10.0.0.2","overlay_port":51820,"raft_port":9000,)"
    R"("wg_public_key":"PUB2","overlay_ip":"10.200.0.2"})";

const PeerNode kPeerRecord{"n2", 2, "10.0.0.2", 51820, 9000, "PUB2", "10.200.0.2"};

std::string reply_with_peers(std::string_view peers) {
  return R"({"node_id":"n3","raft_node_id":3,"overlay_ip":"10.200.0.3","peers":)" + std::string(peers) + "}";
}

// The reader's message without its position.
template <class F>
std::string failure_of(F read) {
  try {
    read();
  } catch (const spec::ReadError& e) {
    return e.message();
  }
  // Reached only when read() returns, so a missing failure shows up as a mismatched message.
  return "no failure";
}

// The accepted forms are a plain object and an object with surrounding whitespace, reordered keys,
// skipped status and nested message members, and a peer list mixing object and array forms. The
// whole reply may also be a four-element array.
TEST(NodeJoinResponse, ReadsTheObjectAndArrayFormsAndSkipsOtherMembers) {
  const NodeJoinResponse expected{"n3", 3, "10.200.0.3", {kPeerRecord, kPeerRecord}};
  const std::string accepted[] = {
      reply_with_peers("[" + std::string(kPeer) + "," + std::string(kPeer) + "]"),
      R"( {"status":"ok","peers":[)" + std::string(kPeer) +
          R"(,["n2",2,"10.0.0.2",51820,9000,"PUB2","10.200.0.2"]],"message":{"x":[1]},"overlay_ip":"10.200.0.3",)"
          R"("raft_node_id":3,"node_id":"n3"} )",
      R"(["n3",3,"10.200.0.3",[)" + std::string(kPeer) + "," + std::string(kPeer) + "]]",
  };
  for (const std::string& text : accepted) EXPECT_EQ(NodeJoinResponse::deserialize(text), expected) << text;
  EXPECT_TRUE(NodeJoinResponse::deserialize(reply_with_peers("[]")).peers.empty());
}

// Numbers are checked for sign, fraction and the field's width (65536 overflows the u16 port),
// null is refused for string and number fields alike, and 200 balanced brackets hit the depth
// limit before any type check.
TEST(NodeJoinResponse, RefusesWhatIsMissingRepeatedOrMistyped) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"node_id":"n3","raft_node_id":3,"overlay_ip":"x"})", "missing field `peers`"},
      {R"({"node_id":"n3","overlay_ip":"x"})", "missing field `raft_node_id`"},
      {R"({"node_id":"n3","node_id":"n4","raft_node_id":3,"overlay_ip":"x","peers":[]})", "duplicate field `node_id`"},
      {R"({"node_id":7,"raft_node_id":3,"overlay_ip":"x","peers":[]})", "invalid type: integer `7`, expected a string"},
      {R"({"node_id":null,"raft_node_id":3,"overlay_ip":"x","peers":[]})", "invalid type: null, expected a string"},
      {R"({"node_id":"n3","raft_node_id":-1,"overlay_ip":"x","peers":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"node_id":"n3","raft_node_id":3.5,"overlay_ip":"x","peers":[]})",
       "invalid type: floating point `3.5`, expected u64"},
      {reply_with_peers(R"({"a":1})"), "invalid type: map, expected a sequence"},
      {reply_with_peers(R"([["n2",2,"10.0.0.2",51820,9000,"PUB2"]])"),
       "invalid length 6, expected struct PeerNode with 7 elements"},
      {reply_with_peers(R"([{"node_id":"n2","raft_node_id":2,"advertise_addr":"a","overlay_port":1,"raft_port":65536,)"
                        R"("wg_public_key":"k","overlay_ip":"i"}])"),
       "invalid value: integer `65536`, expected u16"},
      {reply_with_peers(R"([{"node_id":"n2","raft_node_id":2,"advertise_addr":"a","overlay_port":null,"raft_port":1,)"
                        R"("wg_public_key":"k","overlay_ip":"i"}])"),
       "invalid type: null, expected u16"},
      {reply_with_peers("[]") + " x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { NodeJoinResponse::deserialize(c.text); }), c.message) << c.text;
  }
}

// labels is skipped; deserialize_list accepts elements in object and array form side by side, and
// reads an empty array as an empty list.
TEST(NodeStatus, ReadsAnyOrderAndSkipsOtherMembers) {
  EXPECT_EQ(NodeStatus::deserialize(
                R"({"labels":{"env":"prod"},"is_leader":true,"services":["web","db"],"mode":"full","status":"ready",)"
                R"("address":"10.0.0.1:8080","id":"n1"})"),
            (NodeStatus{"n1", "10.0.0.1:8080", "ready", "full", {"web", "db"}, true}));
  EXPECT_EQ(NodeStatus::deserialize_list(
                R"([{"id":"a","address":"x","status":"s","mode":"m","services":[],"is_leader":false},)"
                R"(["b","y","s","m",["web"],true]])"),
            (std::vector<NodeStatus>{{"a", "x", "s", "m", {}, false}, {"b", "y", "s", "m", {"web"}, true}}));
  EXPECT_TRUE(NodeStatus::deserialize_list("[]").empty());
}

// The list case fails on its second element's missing mode, so the valid first element is not
// returned either. A single object given to deserialize_list is refused as not a sequence, and the
// string "true" is not taken as a boolean.
TEST(NodeStatus, RefusesMissingAndMistypedMembersAndFailsAListAsAWhole) {
  constexpr std::string_view kHead = R"("id":"a","address":"x","status":"s","mode":"m")";
  const struct {
    std::string text;
    bool list;
    std::string message;
  } cases[] = {
      {"{" + std::string(kHead) + R"(,"is_leader":false})", false, "missing field `services`"},
      {R"({"services":[],"is_leader":false})", false, "missing field `id`"},
      {"{" + std::string(kHead) + R"(,"services":[],"is_leader":"true"})", false,
       "invalid type: string \"true\", expected a boolean"},
      {"{" + std::string(kHead) + R"(,"services":null,"is_leader":false})", false,
       "invalid type: null, expected a sequence"},
      {"{" + std::string(kHead) + R"(,"services":"web","is_leader":false})", false,
       "invalid type: string \"web\", expected a sequence"},
      {"{" + std::string(kHead) + R"(,"services":[1],"is_leader":false})", false,
       "invalid type: integer `1`, expected a string"},
      {"[{" + std::string(kHead) + R"(,"services":[],"is_leader":false},)" +
           R"({"id":"b","address":"x","status":"s","services":[],"is_leader":false}])",
       true, "missing field `mode`"},
      {"{" + std::string(kHead) + R"(,"services":[],"is_leader":false})", true,
       "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] {
                if (c.list) {
                  NodeStatus::deserialize_list(c.text);
                } else {
                  NodeStatus::deserialize(c.text);
                }
              }),
              c.message)
        << c.text;
  }
}

}  // namespace
}  // namespace orvane::scheduler
