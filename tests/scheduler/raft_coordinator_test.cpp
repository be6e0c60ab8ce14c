/*
 * Checks the single-node path of RaftCoordinator: bootstrapping one voter, waiting until it leads,
 * applying a batch of writes in order, and logging its creation. It also checks the refusals for
 * bad timing settings, a write before bootstrap and a second bootstrap. Each test builds its own
 * two-thread AsyncRuntime and gives the coordinator its io and blocking executors. Every coroutine
 * is driven to completion with block_on.
 */
#include "orvane/scheduler/raft_coordinator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "log_capture.h"
#include "orvane/core/async_runtime.h"
#include "orvane/core/sleep.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

using namespace std::chrono_literals;

// Node 1 at a loopback address; every other field keeps its default, and the refusal test
// overrides only the three timing fields.
RaftConfig node_init_config() {
  RaftConfig config;
  config.node_id = 1;
  config.address = "127.0.0.1:9000";
  return config;
}

// Polls the coordinator's status until it leads, at most `limit`.
boost::asio::awaitable<bool> leads_within(RaftCoordinator* coordinator, std::chrono::milliseconds limit) {
  // Polls status every 2 ms against a steady-clock deadline, yielding between polls. It returns
  // false if the deadline passes before the node reports the Leader role.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (coordinator->status().role == RaftRole::Leader) co_return true;
    co_await core::sleep_for(2ms);
  }
  co_return false;
}

// Writes strictly one after another, awaiting each reply before sending the next, so responses
// line up with requests by position and are applied in list order.
boost::asio::awaitable<std::vector<RaftResponse>> write_all(RaftCoordinator* coordinator, std::vector<RaftRequest> requests) {
  std::vector<RaftResponse> responses;
  for (RaftRequest& request : requests) responses.push_back(co_await coordinator->client_write(std::move(request)));
  co_return responses;
}

TEST(RaftCoordinator, BootstrapsOneMemberThatLeadsAndAppliesEveryRequest) {
  // The log capture is shared, so it is cleared first for the exact-count checks at the end.
  registry::fixtures::clear_log();
  core::AsyncRuntime runtime(2);
  RaftCoordinator coordinator(node_init_config(), runtime.io().get_executor(), runtime.blocking().get_executor());
  runtime.block_on(coordinator.bootstrap());
  // One election time-out at most; a sole voter does not wait for one at all.
  EXPECT_TRUE(runtime.block_on(leads_within(&coordinator, 600ms)));
  const RaftStatus status = coordinator.status();
  EXPECT_EQ(status.leader, 1u);
  EXPECT_EQ(status.term, 1u);

  // Order matters here. RegisterNode 2 followed by DeregisterNode 2 leaves nodes empty, and the
  // scale event to 3 at 1700 turns web's first field from 1 into 3 and sets its time to 1700. The
  // db assignment comes back as a failure response rather than a throw, because db never had a
  // state.
  const std::vector<RaftResponse> responses = runtime.block_on(write_all(
      &coordinator, {UpdateServiceState{"web", ServiceState{1, 2, 1, 5, HealthStatus::Healthy, std::nullopt, {1}}},
                     RecordScaleEvent{"web", 1, 3, "cpu above target", 1700},
                     RegisterNode{2, "10.0.0.2:9000"},
                     UpdateServiceAssignment{"web", {1, 2}},
                     DeregisterNode{2},
                     UpdateServiceAssignment{"db", {1}}}));
  EXPECT_EQ(responses, (std::vector<RaftResponse>{RaftResponse::ok(), RaftResponse::ok(), RaftResponse::ok(),
                                                  RaftResponse::ok(), RaftResponse::ok(),
                                                  RaftResponse::failure("Service not found: db")}));
  const ClusterState state = coordinator.cluster_state();
  EXPECT_EQ(state.services.at("web"), (ServiceState{3, 2, 1, 5, HealthStatus::Healthy, 1700, {1}}));
  EXPECT_TRUE(state.nodes.empty());
  ASSERT_EQ(state.scale_events.size(), 1u);
  EXPECT_EQ(coordinator.status().applied->index, 8u);  // membership, blank, six requests

  // Each message must be logged exactly once, under the scheduler::raft target, with node_id 1 in
  // its fields.
  for (const char* message : {"Created Raft coordinator", "Bootstrapped single-node cluster"}) {
    const auto events = registry::fixtures::logged(message);
    ASSERT_EQ(events.size(), 1u) << message;
    EXPECT_EQ(events.front()["target"], "scheduler::raft");
    EXPECT_EQ(events.front()["fields"]["node_id"], 1);
  }
}

// The constructor throws InvalidConfig when the election minimum is not above the heartbeat or not
// below the maximum; equal values on either side are refused.
TEST(RaftCoordinator, RefusesWhatItCannotDo) {
  core::AsyncRuntime runtime(2);
  const struct {
    std::uint64_t heartbeat, min, max;
    std::string message;
  } bad[] = {
      {300, 300, 600, "Invalid configuration: Invalid Raft config: election timeout min (300 ms) must be greater than "
                      "heartbeat interval (300 ms)"},
      {150, 600, 600, "Invalid configuration: Invalid Raft config: election timeout min (600 ms) must be less than "
                      "election timeout max (600 ms)"},
  };
  for (const auto& c : bad) {
    RaftConfig config = node_init_config();
    config.heartbeat_interval_ms = c.heartbeat;
    config.election_timeout_min_ms = c.min;
    config.election_timeout_max_ms = c.max;
    try {
      RaftCoordinator coordinator(config, runtime.io().get_executor(), runtime.blocking().get_executor());
      // Reached only if the constructor returned without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const SchedulerError& e) {
      EXPECT_EQ(e.kind(), SchedulerError::Kind::InvalidConfig);
      EXPECT_EQ(e.what(), c.message);
    }
  }

  RaftCoordinator coordinator(node_init_config(), runtime.io().get_executor(), runtime.blocking().get_executor());
  try {
    // Before bootstrap no leader is known, so the write throws a Raft error instead of returning a
    // response.
    runtime.block_on(coordinator.client_write(DeregisterNode{1}));
    ADD_FAILURE() << "a write before bootstrap was accepted";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.kind(), SchedulerError::Kind::Raft);
    EXPECT_STREQ(e.what(), "Raft consensus error: not the leader; no leader is known");
  }
  runtime.block_on(coordinator.bootstrap());
  try {
    // A second bootstrap is refused on a node already initialised; only the prefix of its message
    // is fixed.
    runtime.block_on(coordinator.bootstrap());
    ADD_FAILURE() << "bootstrapped twice";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.kind(), SchedulerError::Kind::Raft);
    EXPECT_THAT(e.what(), ::testing::StartsWith("Raft consensus error: Bootstrap failed: not allowed to initialize"));
  }
  // The write must throw a SchedulerError; its kind and text are not checked.
  EXPECT_THROW(runtime.block_on(coordinator.client_write(RegisterNode{3, std::string("\xff", 1)})), SchedulerError);
}

}  // namespace
}  // namespace orvane::scheduler
