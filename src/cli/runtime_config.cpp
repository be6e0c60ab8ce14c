/*
 * Builds and opens the container runtime named by the global options. The mock gets a default
 * config; the OCI runtime gets its environment config with the given state directory. Creation
 * runs as a coroutine on the blocking pool.
 */
#include "runtime_config.h"

#include "command_error.h"
#include "commands.h"
#include "orvane/observability/log.h"

namespace orvane::cli {

agent::RuntimeConfig build_runtime_config(RuntimeKind runtime, const std::filesystem::path& state_dir) {
  if (runtime == RuntimeKind::Mock) return agent::MockRuntimeConfig{};
  // The environment is read first, then state_dir overrides its state directory.
  agent::OciRuntimeConfig config = agent::OciRuntimeConfig::from_env();
  config.state_dir = state_dir;
  return config;
}

boost::asio::awaitable<std::shared_ptr<agent::Runtime>> open_runtime(RuntimeKind runtime, std::filesystem::path state_dir,
                                                                     boost::asio::thread_pool::executor_type blocking) {
  agent::RuntimeConfig config = build_runtime_config(runtime, state_dir);
  observability::info(kLogTarget, "Creating container runtime", {{"runtime", display_name(runtime)}});
  std::shared_ptr<agent::Runtime> created;
  try {
    created = co_await agent::create_runtime(std::move(config), blocking);
  } catch (...) {
    fail_with_context("Failed to create container runtime");
  }
  observability::info(kLogTarget, "Runtime created successfully");
  co_return created;
}

}  // namespace orvane::cli
