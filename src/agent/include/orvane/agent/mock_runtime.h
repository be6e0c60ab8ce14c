#pragma once
// The in-memory Runtime, the command line's default: no containers, files, processes or logs,
// one record per created container whose state follows the lifecycle calls, fixed answers to
// the queries, and short real pauses (pulls 100 ms, waits 50 ms) so callers see asynchrony.
// Thread-safe; its map lock is never held across a pause.

#include <optional>
#include <unordered_map>

#include "orvane/agent/runtime.h"
#include "orvane/core/guarded.h"

namespace orvane::agent {

class MockRuntime final : public Runtime {
 public:
  static constexpr std::chrono::milliseconds kPullPause{100};
  static constexpr std::chrono::milliseconds kWaitPause{50};

  // Runtime operations
  boost::asio::awaitable<void> pull_image(std::string image) override;
  boost::asio::awaitable<void> pull_image_with_policy(std::string image, spec::PullPolicy policy) override;
  boost::asio::awaitable<void> create_container(ContainerId id, std::shared_ptr<const spec::ServiceSpec> spec) override;
  boost::asio::awaitable<void> start_container(ContainerId id) override;
  boost::asio::awaitable<void> stop_container(ContainerId id, std::chrono::nanoseconds timeout) override;
  boost::asio::awaitable<void> remove_container(ContainerId id) override;
  boost::asio::awaitable<ContainerState> container_state(ContainerId id) override;
  boost::asio::awaitable<std::string> container_logs(ContainerId id, std::size_t tail) override;
  boost::asio::awaitable<ExecResult> exec(ContainerId id, std::vector<std::string> cmd) override;
  boost::asio::awaitable<ContainerStats> container_stats(ContainerId id) override;
  boost::asio::awaitable<std::int32_t> wait_container(ContainerId id) override;
  boost::asio::awaitable<std::vector<std::string>> container_log_lines(ContainerId id) override;

 private:
  struct MockContainer {
    ContainerId id;
    ContainerState state;
    std::optional<std::uint32_t> pid;
  };
  using Map = std::unordered_map<ContainerId, MockContainer, ContainerIdHash>;

  std::optional<ContainerState> state_of(const ContainerId& id) const;

  core::Guarded<Map> mock_containers_;
};

}  // namespace orvane::agent
