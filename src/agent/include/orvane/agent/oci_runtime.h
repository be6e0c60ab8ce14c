#pragma once
// The production Runtime: images pulled from their registries and unpacked into OCI bundles,
// containers run by the runc program (a child process per call, its state under the state
// directory), volumes through the StorageManager. Thread-safe: any number of operations may
// run at once. Its maps are held only for single lookups and updates, the storage manager for
// one creation's volume walk or one removal's clean-up; runc's create and start run one at a
// time in the whole process (the container-library lock). runc runs as child processes watched
// on the event loop; file work (trees, volumes, config.json, log files) runs on the blocking
// pool.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/create_runtime.h"
#include "orvane/agent/oci_spec.h"
#include "orvane/agent/runtime.h"
#include "orvane/agent/storage_manager.h"
#include "orvane/core/guarded.h"
#include "orvane/core/semaphore.h"
#include "orvane/registry/auth_resolver.h"

namespace orvane::agent {

struct ContainerEntry {
  std::string image;
  std::filesystem::path bundle_path;
  std::filesystem::path rootfs_path;
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
  std::optional<std::uint32_t> pid;  // set by a successful start
};

// "web-2" for replica 2 of web: the container's name in runc, on disk and in cgroups.
std::string container_dir_name(const ContainerId& id);

// Where a container's cgroup goes: the placement runc is given in config.json, and the same
// place as a directory below the cgroup root ("/sys/fs/cgroup"), where its statistics are read.
struct CgroupPlacement {
  std::string runc_path;            // "/orvane/web-2", or "system.slice:orvane:web-2" with systemd
  std::filesystem::path directory;  // "orvane/web-2", or "system.slice/orvane-web-2.scope"
};
CgroupPlacement cgroup_placement(const std::string& name, bool use_systemd);

class OciRuntime final : public Runtime {
 public:
  // Use create_runtime, which also makes the configured directories.
  OciRuntime(OciRuntimeConfig config, registry::AuthResolver auth_resolver, StorageManager storage_manager,
             boost::asio::thread_pool::executor_type blocking);

  const OciRuntimeConfig& config() const noexcept { return config_; }
  // {bundle_dir}/{name}/logs
  std::filesystem::path log_dir(const ContainerId& id) const;
  // The entry of a container this runtime created, if it is still there.
  std::optional<ContainerEntry> container_entry(const ContainerId& id) const;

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
  struct LogPaths {
    std::filesystem::path stdout_path;
    std::filesystem::path stderr_path;
  };
  // The container name, or NotFound for a service name that cannot name a container.
  static std::string checked_name(const ContainerId& id);
  LogPaths log_paths(const ContainerId& id) const;
  // What one creation has made so far, so that a failed creation undoes exactly that.
  struct Made {
    bool bundle = false;
    std::vector<std::filesystem::path> anonymous_volumes;
  };
  boost::asio::awaitable<VolumePaths> prepare_volumes(std::string name, std::shared_ptr<const spec::ServiceSpec> spec,
                                                      std::shared_ptr<Made> made);
  // exec's steps after its directory is made; the caller removes the directory.
  boost::asio::awaitable<ExecResult> run_exec(std::string name, std::string exec_id, std::filesystem::path dir,
                                              std::vector<std::string> cmd);
  boost::asio::awaitable<void> undo_creation(std::string name, std::filesystem::path bundle, std::shared_ptr<Made> made);

  const OciRuntimeConfig config_;
  const registry::AuthResolver auth_resolver_;
  boost::asio::thread_pool::executor_type blocking_;
  // The storage manager's write lock is this one-permit semaphore, so it may be held while
  // s3fs runs. Shared with the pool steps that use the manager.
  core::AsyncSemaphore storage_lock_{1};
  std::shared_ptr<StorageManager> storage_manager_;
  core::Guarded<std::map<std::string, ContainerEntry>> container_map_;
};

}  // namespace orvane::agent
