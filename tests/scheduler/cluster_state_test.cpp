/*
 * Exercises ClusterState's JSON writing and reading, its apply() of Raft commands, and the JSON of
 * RaftRequest. The writer must produce compact text with every key in declared order, null for
 * absent optionals and numeric map keys in numeric order, and reading that text must give back an
 * equal state. The reader also accepts positional arrays, object-form enum values, unknown members
 * and repeated map keys, and its failures must carry the listed messages.
 */
#include "orvane/scheduler/cluster_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "orvane/scheduler/raft_json.h"
#include "orvane/spec/read_error.h"

namespace orvane::scheduler {
namespace {

using ::testing::HasSubstr;

// A default state: absent optionals are written as null, and empty maps and lists are still
// written out.
constexpr std::string_view kEmpty =
    R"({"last_applied_log":null,"last_membership":{"log_id":null,"membership":{"configs":[],"nodes":{}}},)"
    R"("services":{},"nodes":{},"scale_events":[]})";

// Membership nodes go in as 10, 9, 1 and must come out as "1","9","10", numeric rather than text
// order. The config set {3, 1, 2} is written [1,2,3], while assigned_nodes keeps its order and the
// repeated 7. The second service name holds a quote, a backslash, a newline and a non-ASCII letter
// to test escaping.
ClusterState full_state() {
  ClusterState state;
  state.last_applied_log = LogId{{3, 1}, 42};
  state.last_membership.log_id = LogId{{1, 1}, 5};
  state.last_membership.membership.configs = {{3, 1, 2}};
  state.last_membership.membership.nodes = {{10, {"c:9000"}}, {9, {"b:9000"}}, {1, {"a:9000"}}};
  state.services["web"] = ServiceState{2, 3, 1, 5, HealthStatus::Degraded, 1700, {7, 3, 7}};
  state.services["q\"\\\nü"] = ServiceState{};
  state.nodes[7] = NodeInfo{7, "10.0.0.7:9000", 11, 12};
  state.scale_events.push_back({"web", 1, 2, "cpu", 99});
  return state;
}

TEST(ClusterStateJson, WritesEveryKeyCompactlyInDeclaredOrder) {
  EXPECT_EQ(ClusterState{}.serialize(), kEmpty);
  EXPECT_EQ(ClusterState::deserialize(kEmpty), ClusterState{});
  EXPECT_EQ(full_state().serialize(),
            R"({"last_applied_log":{"leader_id":{"term":3,"node_id":1},"index":42},)"
            R"("last_membership":{"log_id":{"leader_id":{"term":1,"node_id":1},"index":5},)"
            R"("membership":{"configs":[[1,2,3]],"nodes":{"1":{"addr":"a:9000"},"9":{"addr":"b:9000"},)"
            R"("10":{"addr":"c:9000"}}}},)"
            R"("services":{"q\"\\\nü":{"current_replicas":0,"desired_replicas":0,"min_replicas":0,"max_replicas":0,)"
            R"("health_status":"Unknown","last_scale_time":null,"assigned_nodes":[]},)"
            R"("web":{"current_replicas":2,"desired_replicas":3,"min_replicas":1,"max_replicas":5,)"
            R"("health_status":"Degraded","last_scale_time":1700,"assigned_nodes":[7,3,7]}},)"
            R"("nodes":{"7":{"node_id":7,"address":"10.0.0.7:9000","registered_at":11,"last_heartbeat":12}},)"
            R"("scale_events":[{"service_name":"web","from_replicas":1,"to_replicas":2,"reason":"cpu","timestamp":99}]})");
  EXPECT_EQ(ClusterState::deserialize(full_state().serialize()), full_state());
}

TEST(ClusterStateJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  ClusterState state;
  state.services[std::string("\b\t\n\f\r\x01\x1f/é", 10)] = {};
  const std::string text = state.serialize();
  EXPECT_THAT(text, HasSubstr(R"("\b\t\n\f\r\u0001\u001f/é")"));
  EXPECT_EQ(ClusterState::deserialize(text), state);
}

// A ClusterState text whose one service is `service`.
std::string with_service(const std::string& service) {
  return R"({"last_membership":{"log_id":null,"membership":{"configs":[],"nodes":{}}},"services":{"s":)" + service +
         R"(},"nodes":{},"scale_events":[]})";
}
// Like with_service, it omits last_applied_log, which then reads as absent.
std::string with_nodes(const std::string& nodes) {
  return R"({"last_membership":{"log_id":null,"membership":{"configs":[],"nodes":{}}},"services":{},"nodes":)" +
         nodes + R"(,"scale_events":[]})";
}
// Five of ServiceState's seven fields; the cases add last_scale_time and assigned_nodes or leave
// them out.
constexpr std::string_view kService =
    R"("current_replicas":1,"desired_replicas":2,"min_replicas":0,"max_replicas":9,"health_status":"Healthy")";

// last_scale_time may be missing or null, health_status may be the object {"Degraded":null}, keys
// may come in any order, unknown members of any depth are skipped, and a ServiceState may be a
// seven-element array in field order.
TEST(ClusterStateJson, ReadsTheFormsTheWriterDoesNotUse) {
  const struct {
    std::string text;
    ServiceState expected;
  } cases[] = {
      {with_service("{" + std::string(kService) + R"(,"assigned_nodes":[4]})"), {1, 2, 0, 9, HealthStatus::Healthy, {}, {4}}},
      {with_service("{" + std::string(kService) + R"(,"last_scale_time":null,"assigned_nodes":[]})"),
       {1, 2, 0, 9, HealthStatus::Healthy, {}, {}}},
      {with_service(R"({"health_status":{"Degraded":null},"assigned_nodes":[],"current_replicas":1,)"
                    R"("desired_replicas":2,"min_replicas":0,"max_replicas":9,"last_scale_time":5})"),
       {1, 2, 0, 9, HealthStatus::Degraded, 5, {}}},
      {with_service("{" + std::string(kService) + R"(,"extra":{"deep":[1,{"x":null}]},"assigned_nodes":[]})"),
       {1, 2, 0, 9, HealthStatus::Healthy, {}, {}}},
      {with_service(R"([1,2,0,9,"Unhealthy",8,[1,1]])"), {1, 2, 0, 9, HealthStatus::Unhealthy, 8, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ClusterState::deserialize(c.text).services.at("s"), c.expected);
  }
  // Repeated keys inside a map are accepted and the last wins: service a gets 5 replicas and node
  // 2 gets "y". A repeated struct field is refused instead, as the next test shows. The config
  // [3,1,3] collapses into the set {1,3}, and the trailing newline is allowed whitespace.
  const std::string twice = R"({"last_membership":{"membership":{"configs":[[3,1,3]],"nodes":{"2":{"addr":"x"},"2":{"addr":"y"}}}},)"
                            R"("services":{"a":)" "[0,0,0,0,\"Unknown\",null,[]]" R"(,"a":)"
                            "[5,0,0,0,\"Unknown\",null,[]]" R"(},"nodes":{},"scale_events":[]})" "\n";
  const ClusterState read = ClusterState::deserialize(twice);
  EXPECT_EQ(read.services.at("a").current_replicas, 5u);
  EXPECT_EQ(read.last_membership.membership.configs, (std::vector<std::set<NodeId>>{{1, 3}}));
  EXPECT_EQ(read.last_membership.membership.nodes.at(2).addr, "y");
  EXPECT_FALSE(read.last_applied_log);
  // A NodeInfo may also be a four-element array, and the map key 0 need not match its node_id 3.
  EXPECT_EQ(ClusterState::deserialize(with_nodes(R"({"0":[3,"a",1,2]})")).nodes.at(0), (NodeInfo{3, "a", 1, 2}));
}

// Messages are matched as substrings, so positions are checked only where they are written. Map
// keys must be quoted decimal numbers: letters or a leading space fail the key check, while "-7",
// "7.5" and one past the u64 range are parsed as numbers and then refused for sign, type or range.
// Over 200 nested brackets fail even inside an unknown member that would otherwise be skipped.
TEST(ClusterStateJson, RefusesWithTheReadersMessages) {
  std::string deep = "[";
  for (int i = 0; i < 200; ++i) deep += "[";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{}", "missing field `last_membership` at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct ClusterState at line 1 column 1"},
      {with_service("{" + std::string(kService) + "}"), "missing field `assigned_nodes`"},
      {with_service(R"([1,2,0,9,"Healthy",null])"), "invalid length 6, expected struct ServiceState with 7 elements"},
      {with_service(R"([1,2,0,9,"Healthy",null,[],0])"), "trailing characters"},
      {with_service(R"([1,2,0,9,"healthy",null,[]])"),
       "unknown variant `healthy`, expected one of `Unknown`, `Healthy`, `Degraded`, `Unhealthy`"},
      {with_service(R"([1,2,0,4294967296,"Healthy",null,[]])"), "invalid value: integer `4294967296`, expected u32"},
      {with_service(R"([2.0,2,0,9,"Healthy",null,[]])"), "invalid type: floating point `2.0`, expected u32"},
      {with_service(R"([null,2,0,9,"Healthy",null,[]])"), "invalid type: null, expected u32"},
      {with_nodes(R"({"7":[7,"a",-1,0]})"), "invalid value: integer `-1`, expected u64"},
      {with_nodes(R"({"seven":[7,"a",1,0]})"), "invalid value: expected key to be a number in quotes"},
      {with_nodes(R"({" 7":[7,"a",1,0]})"), "invalid value: expected key to be a number in quotes"},
      {with_nodes(R"({"7a":[7,"a",1,0]})"), "invalid value: expected key to be a number in quotes"},
      {with_nodes(R"({"-7":[7,"a",1,0]})"), "invalid value: integer `-7`, expected u64"},
      {with_nodes(R"({"7.5":[7,"a",1,0]})"), "invalid type: floating point `7.5`, expected u64"},
      {with_nodes(R"({"18446744073709551616":[7,"a",1,0]})"), "invalid value: integer `18446744073709551616`, expected u64"},
      {with_nodes("[]"), "invalid type: sequence, expected a map"},
      {R"({"services":{},"services":{}})", "duplicate field `services`"},
      {std::string(kEmpty) + "x", "trailing characters at line 1 column 142"},
      {R"({"extra":)" + deep, "recursion limit exceeded"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ClusterState::deserialize(c.text);
      ADD_FAILURE() << "read";
    } catch (const spec::ReadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// RecordScaleEvent sets current_replicas and last_scale_time, and appends an event even for an
// unknown service, which it does not create. DeregisterNode removes every occurrence of the id
// from assignments ({3,7,3,9} becomes {7,9}). UpdateServiceAssignment replaces the list verbatim
// and matches names case-sensitively.
TEST(ClusterStateApply, ChangesOnlyWhatEachCommandNames) {
  ClusterState state;
  state.last_membership.log_id = LogId{{1, 1}, 1};
  const ServiceState web{1, 2, 1, 9, HealthStatus::Healthy, 5, {3, 7, 3, 9}};
  EXPECT_EQ(state.apply(UpdateServiceState{"web", web}), RaftResponse::ok());
  EXPECT_EQ(state.apply(RecordScaleEvent{"web", 1, 5, "cpu", 1234}), RaftResponse::ok());
  ServiceState scaled = web;
  scaled.current_replicas = 5;
  scaled.last_scale_time = 1234;
  EXPECT_EQ(state.services.at("web"), scaled);
  EXPECT_EQ(state.apply(RecordScaleEvent{"ghost", 0, 1, "x", 1}), RaftResponse::ok());
  EXPECT_FALSE(state.services.contains("ghost"));
  EXPECT_EQ(state.scale_events.size(), 2u);

  EXPECT_EQ(state.apply(DeregisterNode{3}), RaftResponse::ok());
  EXPECT_EQ(state.services.at("web").assigned_nodes, (std::vector<NodeId>{7, 9}));
  EXPECT_EQ(state.apply(UpdateServiceAssignment{"web", {2, 2, 5}}), RaftResponse::ok());
  EXPECT_EQ(state.services.at("web").assigned_nodes, (std::vector<NodeId>{2, 2, 5}));
  EXPECT_EQ(state.apply(UpdateServiceAssignment{"Web", {1}}), RaftResponse::failure("Service not found: Web"));
  EXPECT_EQ(state.apply(UpdateServiceState{"web", ServiceState{}}), RaftResponse::ok());
  EXPECT_EQ(state.services.at("web"), ServiceState{});

  // A second RegisterNode for the same id replaces the entry, taking both registered_at and
  // last_heartbeat from the clock passed in; none of these commands touch last_membership or
  // last_applied_log.
  const auto at_100 = [] { return std::uint64_t{100}; };
  const auto at_200 = [] { return std::uint64_t{200}; };
  state.apply(RegisterNode{4, "a"}, at_100);
  state.apply(RegisterNode{4, "b"}, at_200);
  EXPECT_EQ(state.nodes.at(4), (NodeInfo{4, "b", 200, 200}));
  state.apply(DeregisterNode{4});
  EXPECT_TRUE(state.nodes.empty());
  EXPECT_EQ(state.last_membership.log_id, (LogId{{1, 1}, 1}));
  EXPECT_FALSE(state.last_applied_log);
}

// Records kMaxScaleEvents + 1 events with timestamps 0 to kMaxScaleEvents; only the oldest,
// timestamp 0, is dropped.
TEST(ClusterStateApply, KeepsTheNewestHundredScaleEvents) {
  ClusterState state;
  for (std::uint64_t i = 0; i <= ClusterState::kMaxScaleEvents; ++i) state.apply(RecordScaleEvent{"s", 0, 1, "r", i});
  ASSERT_EQ(state.scale_events.size(), ClusterState::kMaxScaleEvents);
  EXPECT_EQ(state.scale_events.front().timestamp, 1u);
  EXPECT_EQ(state.scale_events.back().timestamp, ClusterState::kMaxScaleEvents);
}

// Each request is written as an object whose single key names the variant; the u32 and u64
// maximums must come out exactly as integers.
TEST(RaftRequestJson, NamesTheVariantAndWritesItsFieldsInOrder) {
  const struct {
    RaftRequest request;
    std::string json;
  } cases[] = {
      {UpdateServiceState{"web", {}},
       R"({"UpdateServiceState":{"service_name":"web","state":{"current_replicas":0,"desired_replicas":0,)"
       R"("min_replicas":0,"max_replicas":0,"health_status":"Unknown","last_scale_time":null,"assigned_nodes":[]}}})"},
      {RecordScaleEvent{"web", 4294967295u, 2, "up", 18446744073709551615u},
       R"({"RecordScaleEvent":{"service_name":"web","from_replicas":4294967295,"to_replicas":2,"reason":"up",)"
       R"("timestamp":18446744073709551615}})"},
      {RegisterNode{2, "h:1"}, R"({"RegisterNode":{"node_id":2,"address":"h:1"}})"},
      {DeregisterNode{2}, R"({"DeregisterNode":{"node_id":2}})"},
      {UpdateServiceAssignment{"w", {3, 1, 3}}, R"({"UpdateServiceAssignment":{"service_name":"w","node_ids":[3,1,3]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(spec::compact_json(c.request), c.json);
}

}  // namespace
}  // namespace orvane::scheduler
