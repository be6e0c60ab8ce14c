// The production runtime's log files, cgroup statistics and exit wait.
#include "orvane/agent/oci_runtime.h"

#include <system_error>

#include "orvane/agent/agent_error.h"
#include "orvane/core/blocking.h"
#include "orvane/core/sleep.h"
#include "orvane/observability/log.h"
#include "orvane/scheduler/cgroups_metrics_source.h"
#include "runtime_files.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace obs = orvane::observability;

// Same log target as the lifecycle code, so both report under one name.
constexpr std::string_view kTarget = "agent::oci_runtime";
constexpr std::chrono::milliseconds kWaitPoll{100};
// wait_container checks the state every 100 ms and gives up with a timeout error after 3600 s.
constexpr std::chrono::seconds kWaitLimit{3600};
// Root of the cgroup filesystem. container_stats joins the container's cgroup directory onto it.
const fs::path kCgroupRoot = "/sys/fs/cgroup";

}  // namespace

// Uses the paths stored in the container's map entry when there is one. Otherwise it falls back to
// stdout.log and stderr.log under log_dir(id). checked_name is called only for its checks on the
// id; its result is unused.
OciRuntime::LogPaths OciRuntime::log_paths(const ContainerId& id) const {
  checked_name(id);
  if (std::optional<ContainerEntry> entry = container_entry(id)) return {entry->stdout_path, entry->stderr_path};
  const fs::path logs = log_dir(id);
  return {logs / "stdout.log", logs / "stderr.log"};
}

asio::awaitable<std::string> OciRuntime::container_logs(ContainerId id, std::size_t tail) {
  const LogPaths paths = log_paths(id);
  auto operation = core::run_blocking(blocking_, [paths] {
    return std::pair{read_utf8_file(paths.stdout_path).value_or(""), read_utf8_file(paths.stderr_path).value_or("")};
  });
  const auto [out, err] = co_await std::move(operation);
  std::string result;
  if (!out.empty()) result += "[stdout]\n" + out;
  if (!err.empty()) {
    if (!result.empty()) result += '\n';
    result += "[stderr]\n" + err;
  }
  if (tail > 0) {
    const std::vector<std::string> lines = lines_of(result);
    if (lines.size() > tail) {
      std::string last;
      for (std::size_t i = lines.size() - tail; i < lines.size(); ++i) {
        // No newline goes before the first kept line or after the last.
        if (i > lines.size() - tail) last += '\n';
        last += lines[i];
      }
      result = std::move(last);
    }
  }
  co_return result;
}

// Unlike container_logs, every line gets its own stream prefix and there is no tail. A missing
// file adds no lines.
asio::awaitable<std::vector<std::string>> OciRuntime::container_log_lines(ContainerId id) {
  const LogPaths paths = log_paths(id);
  auto operation = core::run_blocking(
      blocking_, [paths] { return std::pair{read_utf8_file(paths.stdout_path), read_utf8_file(paths.stderr_path)}; });
  const auto [out, err] = co_await std::move(operation);
  std::vector<std::string> lines;
  if (out) {
    for (std::string& line : lines_of(*out)) lines.push_back("[stdout] " + line);
  }
  if (err) {
    for (std::string& line : lines_of(*err)) lines.push_back("[stderr] " + line);
  }
  co_return lines;
}

asio::awaitable<ContainerStats> OciRuntime::container_stats(ContainerId id) {
  const std::string name = checked_name(id);
  // The cgroup directory comes from cgroup_placement for this name, honouring config_.use_systemd.
  const fs::path group = cgroup_placement(name, config_.use_systemd).directory;
  obs::debug(kTarget, "reading container stats from cgroups",
             {{"container", name}, {"cgroup_path", (kCgroupRoot / group).string()}});
  try {
    // Only a std::system_error from the read is turned into an internal agent error.
    auto operation = core::run_blocking(blocking_, [group] { return scheduler::read_cgroup_usage(kCgroupRoot, group); });
    co_return co_await std::move(operation);
  } catch (const std::system_error& e) {
    throw AgentError::internal("failed to read cgroup stats for container " + name + ": " + io_text(e));
  }
}

// Polls container_state until the container exits and returns its exit code. A container that can
// no longer be found counts as exited with code 0, a Failed container throws, and any other agent
// error propagates.
asio::awaitable<std::int32_t> OciRuntime::wait_container(ContainerId id) {
  const std::string name = checked_name(id);
  const auto started = std::chrono::steady_clock::now();
  obs::debug(kTarget, "waiting for container to exit", {{"container", name}});
  for (;;) {
    // Checked before each poll, against the time elapsed since the wait began.
    if (std::chrono::steady_clock::now() - started > kWaitLimit) throw AgentError::timeout(kWaitLimit);
    std::optional<ContainerState> state;
    try {
      state = co_await container_state(id);
    } catch (const AgentError& e) {
      if (e.kind() != AgentError::Kind::NotFound) throw;
    }
    if (!state) {
      obs::debug(kTarget, "container not found, treating as exited", {{"container", name}});
      co_return 0;
    }
    if (state->kind == ContainerState::Kind::Exited) {
      obs::debug(kTarget, "container exited", {{"container", name}, {"exit_code", state->exit_code}});
      co_return state->exit_code;
    }
    if (state->kind == ContainerState::Kind::Failed) {
      obs::warn(kTarget, "container failed", {{"container", name}, {"reason", state->reason}});
      throw AgentError::internal("container failed: " + state->reason);
    }
    co_await core::sleep_for(kWaitPoll);
  }
}

}  // namespace orvane::agent
