/*
 * Runs a container runtime in memory. Containers are records in mock_containers_, a map read and
 * written through its own read/write calls. Creating a container inserts a record, starting sets
 * its state to Running, stopping sets Exited(0), and removing erases it. The query calls answer
 * from these records, or report NotFound when state_of yields nothing. Pulls and waits only pause.
 * Logs, exec output and stats are made up from the id or the command.
 */
#include "orvane/agent/mock_runtime.h"

#include <unistd.h>


#include "orvane/agent/agent_error.h"
#include "orvane/core/sleep.h"

namespace orvane::agent {
namespace {

AgentError not_found(const ContainerId& id) { return AgentError::not_found(id.to_string(), "container not found"); }

}  // namespace

boost::asio::awaitable<void> MockRuntime::pull_image(std::string image) {
  // The default pull policy, as in the real runtime.
  co_await pull_image_with_policy(std::move(image), spec::PullPolicy::IfNotPresent);
}

boost::asio::awaitable<void> MockRuntime::pull_image_with_policy(std::string, spec::PullPolicy) {
  // Every policy just pauses; no image is fetched.
  co_await core::sleep_for(kPullPause);
}

boost::asio::awaitable<void> MockRuntime::create_container(ContainerId id, std::shared_ptr<const spec::ServiceSpec>) {
  // A repeated create replaces the earlier record with a fresh one.
  mock_containers_.write([&id](Map& map) { map.insert_or_assign(id, MockContainer{id, {}, std::nullopt}); });
  co_return;
}

boost::asio::awaitable<void> MockRuntime::start_container(ContainerId id) {
  mock_containers_.write([&id](Map& map) {
    // An unknown id is ignored, and so are the lookups in stop_container and remove_container.
    if (auto found = map.find(id); found != map.end()) {
      found->second.state = ContainerState{ContainerState::Kind::Running, 0, {}};
      // Reports the agent's own process id as the container's pid.
      found->second.pid = static_cast<std::uint32_t>(::getpid());
    }
  });
  co_return;
}

boost::asio::awaitable<void> MockRuntime::stop_container(ContainerId id, std::chrono::nanoseconds) {
  mock_containers_.write([&id](Map& map) {
    if (auto found = map.find(id); found != map.end()) found->second.state = ContainerState::exited(0);
  });
  co_return;
}

boost::asio::awaitable<void> MockRuntime::remove_container(ContainerId id) {
  mock_containers_.write([&id](Map& map) { map.erase(id); });
  co_return;
}

std::optional<ContainerState> MockRuntime::state_of(const ContainerId& id) const {
  return mock_containers_.read([&id](const Map& map) -> std::optional<ContainerState> {
    if (auto found = map.find(id); found != map.end()) return found->second.state;
    return std::nullopt;
  });
}

boost::asio::awaitable<ContainerState> MockRuntime::container_state(ContainerId id) {
  std::optional<ContainerState> state = state_of(id);
  // NotFound both for an unknown id and for a record that has no state.
  if (!state) throw not_found(id);
  co_return std::move(*state);
}

// Does not check that the container exists, and ignores the requested line count.
boost::asio::awaitable<std::string> MockRuntime::container_logs(ContainerId id, std::size_t) {
  co_return "Mock logs for " + id.to_string();
}

boost::asio::awaitable<ExecResult> MockRuntime::exec(ContainerId, std::vector<std::string> cmd) {
  ExecResult result;
  // Echoes the command joined by single spaces, so {"echo", "hi"} gives "echo hi". The result's
  // other fields keep their defaults.
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    if (i > 0) result.stdout_text += ' ';
    result.stdout_text += cmd[i];
  }
  co_return result;
}

boost::asio::awaitable<ContainerStats> MockRuntime::container_stats(ContainerId id) {
  if (!state_of(id)) throw not_found(id);
  // Fixed sample figures, timestamped now, for any container that has a state.
  co_return ContainerStats{1'000'000, 52'428'800, 268'435'456, std::chrono::steady_clock::now()};
}

boost::asio::awaitable<std::int32_t> MockRuntime::wait_container(ContainerId id) {
  std::optional<ContainerState> state = state_of(id);
  if (!state) throw not_found(id);
  // Exited containers give their recorded code, and Failed ones give 1.
  if (state->kind == ContainerState::Kind::Exited) co_return state->exit_code;
  if (state->kind == ContainerState::Kind::Failed) co_return 1;
  // Any other state pauses kWaitPause and reports 0 without changing the record.
  co_await core::sleep_for(kWaitPause);
  co_return 0;
}

boost::asio::awaitable<std::vector<std::string>> MockRuntime::container_log_lines(ContainerId id) {
  if (!state_of(id)) throw not_found(id);
  // Each line is prefixed with "[<id>] ".
  const std::string tag = "[" + id.to_string() + "] ";
  co_return std::vector<std::string>{tag + "Container started", tag + "Executing command...",
                                     tag + "Command completed successfully"};
}

}  // namespace orvane::agent
