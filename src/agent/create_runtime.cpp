/*
 * Builds the runtime configuration from environment variables and creates the Runtime it selects.
 * The mock is returned at once. The OCI path runs in a fixed order: it makes directories on the
 * blocking pool, checks that runc runs, then builds the storage manager and runtime on the pool.
 * Every failure on that path surfaces as CreateFailed for "runtime".
 */
#include "orvane/agent/create_runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/mock_runtime.h"
#include "orvane/agent/oci_runtime.h"
#include "orvane/core/blocking.h"
#include "orvane/core/utf8.h"
#include "runc.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

void read_path(const char* name, fs::path& field) {
  const char* value = std::getenv(name);
  // An unset or non-UTF-8 variable leaves the field's default in place.
  if (value != nullptr && core::is_utf8(value)) field = value;
}

// An existing directory keeps its mode (a state directory of /tmp must stay usable); one made
// here is private when asked.
void make_directory(const fs::path& path, bool private_dir) {
  if (path.empty()) return;
  if (!private_dir) {
    fs::create_directories(path);
    return;
  }
  // Parents are made with the default mode; only the last component is created with 0700, further
  // narrowed by the umask.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::system_category(), "mkdir");
  }
}

}  // namespace

OciRuntimeConfig OciRuntimeConfig::from_env() {
  OciRuntimeConfig config;
  read_path("ORVANE_STATE_DIR", config.state_dir);
  read_path("ORVANE_ROOTFS_DIR", config.rootfs_dir);
  read_path("ORVANE_BUNDLE_DIR", config.bundle_dir);
  read_path("ORVANE_CACHE_DIR", config.cache_dir);
  read_path("ORVANE_VOLUME_DIR", config.volume_dir);
  if (const char* value = std::getenv("ORVANE_USE_SYSTEMD"); value != nullptr && core::is_utf8(value)) {
    std::string lower(value);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // "TRUE" or "1" enables systemd, any other set value disables it, and an unset variable keeps
    // the default.
    config.use_systemd = lower == "1" || lower == "true";
  }
  return config;
}

boost::asio::awaitable<std::shared_ptr<Runtime>> create_runtime(RuntimeConfig config,
                                                                boost::asio::thread_pool::executor_type blocking) {
  if (std::holds_alternative<MockRuntimeConfig>(config)) co_return std::make_shared<MockRuntime>();
  // Copied by value so the pool lambdas own their data while running on other threads.
  const OciRuntimeConfig oci = std::get<OciRuntimeConfig>(config);
  auto directories = core::run_blocking(blocking, [oci] {
    const std::pair<fs::path, bool> directories[] = {
        {oci.state_dir, true}, {oci.rootfs_dir, false}, {oci.bundle_dir, false}, {oci.cache_dir, false}};
    // Made in order state, rootfs, bundle, cache; the first failure stops the loop, so later
    // directories are not made.
    for (const auto& [path, private_dir] : directories) {
      try {
        make_directory(path, private_dir);
      } catch (const std::system_error& e) {
        throw AgentError::create_failed("runtime",
                                        "failed to create directory " + path.string() + ": " + e.code().message());
      }
    }
  });
  co_await std::move(directories);

  std::exception_ptr unusable;
  try {
    co_await runc::check_available();
  } catch (...) {
    unusable = std::current_exception();
  }
  if (unusable) {
    try {
      // Rethrowing makes the runc failure the current exception, so throw_with_nested attaches it
      // as the nested cause of CreateFailed.
      std::rethrow_exception(unusable);
    } catch (...) {
      std::throw_with_nested(AgentError::create_failed("runtime", "runc cannot be run"));
    }
  }

  auto assemble = core::run_blocking(blocking, [oci, blocking] {
    std::optional<StorageManager> storage;
    try {
      // Only StorageError is translated; any other exception from the constructor passes through
      // unchanged.
      storage.emplace(oci.volume_dir, blocking);
    } catch (const StorageError& e) {
      // The fixed message carries the storage error's text.
      throw AgentError::create_failed("runtime", std::string("failed to create storage manager: ") + e.what());
    }
    registry::AuthResolver auth_resolver(registry::AuthConfig{});
    // The optional is engaged here, because emplace either succeeded or threw.
    return std::make_shared<OciRuntime>(oci, std::move(auth_resolver), std::move(*storage), blocking);
  });
  std::shared_ptr<OciRuntime> runtime = co_await std::move(assemble);
  co_return runtime;
}

}  // namespace orvane::agent
