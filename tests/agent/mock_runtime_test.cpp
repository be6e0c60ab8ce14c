/*
 * Pins the mock runtime returned by create_runtime for a MockRuntimeConfig: its container
 * lifecycle, how it treats ids it never created, its fixed pauses, and its canned statistics and
 * logs. The fixture blocks on each awaitable, and failure() returns the AgentError a task throws.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/create_runtime.h"
#include "orvane/agent/mock_runtime.h"
#include "orvane/core/async_runtime.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = ContainerState::Kind;

class MockRuntimeTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt_.block_on(std::move(task));
  }
  AgentError failure(asio::awaitable<void> task) {
    try {
      run(std::move(task));
    } catch (const AgentError& e) {
      return e;
    }
    // The task finished without throwing; a placeholder error is returned so the caller's own
    // checks still run.
    ADD_FAILURE() << "no error";
    return AgentError::internal("none");
  }

  core::AsyncRuntime rt_{2};
  std::shared_ptr<Runtime> mock_ = run(create_runtime(MockRuntimeConfig{}, rt_.blocking().get_executor()));
  const ContainerId web1_{"web", 1};
};

// Wraps container_state as an awaitable<void>, the only kind failure() accepts.
asio::awaitable<void> state_of(std::shared_ptr<Runtime> r, ContainerId id) { co_await r->container_state(id); }

TEST_F(MockRuntimeTest, FollowsTheLifecycle) {
  run(mock_->create_container(web1_, nullptr));
  EXPECT_EQ(run(mock_->container_state(web1_)).kind, Kind::Pending);
  run(mock_->start_container(web1_));
  EXPECT_EQ(run(mock_->container_state(web1_)).kind, Kind::Running);
  run(mock_->stop_container(web1_, 30s));
  EXPECT_EQ(run(mock_->container_state(web1_)), ContainerState::exited(0));
  EXPECT_EQ(run(mock_->wait_container(web1_)), 0);
  run(mock_->start_container(web1_));
  // An exited container can be started again, and creating an id that already exists resets it to
  // Pending.
  run(mock_->create_container(web1_, nullptr));  // a second create resets the record
  EXPECT_EQ(run(mock_->container_state(web1_)).kind, Kind::Pending);
  run(mock_->remove_container(web1_));
  EXPECT_STREQ(failure(state_of(mock_, web1_)).what(), "Container 'web-rep-1' not found: container not found");
}

// Start, stop and remove of an unknown id return quietly, while state, stats, wait and log lines
// throw. Logs and exec still answer, and exec echoes its command words joined by a blank.
TEST_F(MockRuntimeTest, UnknownIdsAreQuietForLifecycleAndNotFoundForQueries) {
  run(mock_->start_container(web1_));
  run(mock_->stop_container(web1_, 30s));
  run(mock_->remove_container(web1_));
  EXPECT_EQ(failure(state_of(mock_, web1_)).kind(), AgentError::Kind::NotFound);
  EXPECT_THROW(run(mock_->container_stats(web1_)), AgentError);
  EXPECT_THROW(run(mock_->wait_container(web1_)), AgentError);
  EXPECT_THROW(run(mock_->container_log_lines(web1_)), AgentError);
  EXPECT_EQ(run(mock_->container_logs(web1_, 5)), "Mock logs for web-rep-1");
  const ExecResult echoed = run(mock_->exec(web1_, {"echo", "hi"}));
  EXPECT_EQ(echoed.exit_code, 0);
  EXPECT_EQ(echoed.stdout_text, "echo hi");
  EXPECT_EQ(echoed.stderr_text, "");
}

// Even a pull under the Never policy pauses at least 100 ms. A wait on a running container returns
// 0 after at least 50 ms and leaves it running. The statistics are fixed: 50 MiB used of a 256 MiB
// limit.
TEST_F(MockRuntimeTest, PausesOnPullsAndOnWaitsForARunningContainer) {
  auto start = std::chrono::steady_clock::now();
  run(mock_->pull_image_with_policy("nginx", spec::PullPolicy::Never));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  run(mock_->create_container(web1_, nullptr));
  run(mock_->start_container(web1_));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(mock_->wait_container(web1_)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(run(mock_->container_state(web1_)).kind, Kind::Running);
  const ContainerStats stats = run(mock_->container_stats(web1_));
  EXPECT_EQ(stats.cpu_usage_usec, 1'000'000u);
  EXPECT_EQ(stats.memory_bytes, 52'428'800u);
  EXPECT_EQ(stats.memory_limit, 268'435'456u);
  EXPECT_EQ(run(mock_->container_log_lines(web1_)),
            (std::vector<std::string>{"[web-rep-1] Container started", "[web-rep-1] Executing command...",
                                      "[web-rep-1] Command completed successfully"}));
}

}  // namespace
}  // namespace orvane::agent
