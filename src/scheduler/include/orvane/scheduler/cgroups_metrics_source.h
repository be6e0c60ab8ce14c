#pragma once
// The metrics source over the containers' cgroup statistics. It reaches the node agent only
// through the two provider interfaces below, which the agent implements, and turns
// consecutive usage counters of one container into a CPU percentage.
// Thread-safe; meant for one caller at a time (the autoscale loop).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/core/guarded.h"
#include "orvane/scheduler/container_usage.h"
#include "orvane/scheduler/metrics_source.h"

namespace orvane::scheduler {

struct ContainerRef {
  std::string service;
  std::uint32_t replica = 0;
};

class ContainerListProvider {
 public:
  virtual ~ContainerListProvider() = default;
  // Empty for a service nobody knows; never fails.
  virtual boost::asio::awaitable<std::vector<ContainerRef>> list_containers(std::string service) = 0;
};

class ContainerStatsProvider {
 public:
  virtual ~ContainerStatsProvider() = default;
  // Throws a std::exception whose what() says why the container could not be read.
  virtual boost::asio::awaitable<ContainerUsage> get_container_stats(ContainerRef container) = 0;
};

// One container's counters from its cgroup directory `group` below `cgroup_root`
// ("orvane/web-0"). The unified (v2) files are read when the directory has them; on hosts whose
// controllers are still mounted one by one (v1, as in hybrid mode) the cpuacct and memory
// controllers' files stand in for them. Malformed contents read as 0 (a limit as unlimited);
// a file that cannot be read throws std::system_error. Blocking file reads.
ContainerUsage read_cgroup_usage(const std::filesystem::path& cgroup_root, const std::filesystem::path& group);

// The cgroup v2 directory of this process ("/sys/fs/cgroup" joined with the path that
// /proc/self/cgroup gives), or `root` itself when that cannot be found out.
std::filesystem::path own_cgroup_dir(const std::filesystem::path& root = "/sys/fs/cgroup");

// CPUs this process may use, at least 1: the CPUs of "cpuset.cpus.effective" in `cgroup_dir`
// (the affinity mask when that is unreadable), capped by the quota of its "cpu.max"
// (rounded up).
std::uint64_t usable_cpu_count(const std::filesystem::path& cgroup_dir);

class CgroupsMetricsSource final : public MetricsSource {
 public:
  // The CPU count is taken once, here, from `cgroup_dir`.
  CgroupsMetricsSource(std::shared_ptr<ContainerListProvider> container_list,
                       std::shared_ptr<ContainerStatsProvider> stats_provider, const std::filesystem::path& cgroup_dir);

  // MetricsSource
  boost::asio::awaitable<std::vector<MetricsSample>> collect(std::string service) override;
  std::string name() const override { return "cgroups"; }

  std::uint64_t cpu_count() const noexcept { return cpu_count_; }

 private:
  double cpu_percent(const std::string& key, const ContainerUsage& now) const;

  std::shared_ptr<ContainerListProvider> container_list_;
  std::shared_ptr<ContainerStatsProvider> stats_provider_;
  // By container key ("web-2"); entries are never removed, so a re-created replica is
  // measured against its predecessor once.
  core::Guarded<std::unordered_map<std::string, ContainerUsage>> previous_stats_;
  std::uint64_t cpu_count_;
};

}  // namespace orvane::scheduler
