#include "orvane/agent/create_runtime.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/mock_runtime.h"

namespace orvane::agent {
namespace {

// Lead and continuation bytes only; enough to refuse the arbitrary bytes an environment allows.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      extra = 1;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3;
    } else if (c >= 0x80) {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

void read_path(const char* name, std::filesystem::path& field) {
  const char* value = std::getenv(name);
  if (value != nullptr && valid_utf8(value)) field = value;
}

}  // namespace

OciRuntimeConfig OciRuntimeConfig::from_env() {
  OciRuntimeConfig config;
  read_path("ORVANE_STATE_DIR", config.state_dir);
  read_path("ORVANE_ROOTFS_DIR", config.rootfs_dir);
  read_path("ORVANE_BUNDLE_DIR", config.bundle_dir);
  read_path("ORVANE_CACHE_DIR", config.cache_dir);
  read_path("ORVANE_VOLUME_DIR", config.volume_dir);
  if (const char* value = std::getenv("ORVANE_USE_SYSTEMD"); value != nullptr && valid_utf8(value)) {
    std::string lower(value);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    config.use_systemd = lower == "1" || lower == "true";
  }
  return config;
}

boost::asio::awaitable<std::shared_ptr<Runtime>> create_runtime(RuntimeConfig config) {
  if (std::holds_alternative<MockRuntimeConfig>(config)) co_return std::make_shared<MockRuntime>();
  throw AgentError::create_failed("runtime", "the production runtime is not available in this build");
}

}  // namespace orvane::agent
