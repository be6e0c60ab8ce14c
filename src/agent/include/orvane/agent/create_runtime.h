#pragma once
// Builds the shared Runtime a command works with: the mock, or the production runtime
// configured from the environment.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <memory>
#include <variant>

#include "orvane/agent/runtime.h"

namespace orvane::agent {

struct OciRuntimeConfig {
  std::filesystem::path state_dir = "/var/lib/orvane/containers";
  std::filesystem::path rootfs_dir = "/var/lib/orvane/rootfs";
  std::filesystem::path bundle_dir = "/var/lib/orvane/bundles";
  std::filesystem::path cache_dir = "/var/lib/orvane/cache";
  std::filesystem::path volume_dir = "/var/lib/orvane/volumes";
  bool use_systemd = false;

  // ORVANE_STATE_DIR, ORVANE_ROOTFS_DIR, ORVANE_BUNDLE_DIR, ORVANE_CACHE_DIR, ORVANE_VOLUME_DIR
  // (unset or not UTF-8: the default above) and ORVANE_USE_SYSTEMD ("1" or "true" in any case).
  static OciRuntimeConfig from_env();
};

struct MockRuntimeConfig {};

using RuntimeConfig = std::variant<MockRuntimeConfig, OciRuntimeConfig>;

// The mock never fails. The production runtime first makes its state, root file system,
// bundle, cache and volume directories (the state directory private to root when it makes it)
// and checks that runc can be run; it fails with CreateFailed for "runtime". `blocking` is the
// pool the production runtime's blocking work runs on.
boost::asio::awaitable<std::shared_ptr<Runtime>> create_runtime(RuntimeConfig config,
                                                                boost::asio::thread_pool::executor_type blocking);

}  // namespace orvane::agent
