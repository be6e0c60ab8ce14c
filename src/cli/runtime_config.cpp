#include "runtime_config.h"

namespace orvane::cli {

agent::RuntimeConfig build_runtime_config(RuntimeKind runtime, const std::filesystem::path& state_dir) {
  if (runtime == RuntimeKind::Mock) return agent::MockRuntimeConfig{};
  agent::OciRuntimeConfig config = agent::OciRuntimeConfig::from_env();
  config.state_dir = state_dir;
  return config;
}

}  // namespace orvane::cli
