#pragma once
// Test stand-ins for the agent's container list and stats providers, and a fixture cgroup
// directory.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "orvane/scheduler/cgroups_metrics_source.h"

namespace orvane::scheduler::testing {

class FakeContainers final : public ContainerListProvider, public ContainerStatsProvider {
 public:
  // Set up before collecting; a container without usage fails to read.
  std::map<std::string, std::vector<ContainerRef>> services;
  std::map<std::string, ContainerUsage> usage;  // by "service-replica"

  boost::asio::awaitable<std::vector<ContainerRef>> list_containers(std::string service) override {
    const auto found = services.find(service);
    co_return found == services.end() ? std::vector<ContainerRef>{} : found->second;
  }
  boost::asio::awaitable<ContainerUsage> get_container_stats(ContainerRef container) override {
    const auto found = usage.find(container.service + "-" + std::to_string(container.replica));
    if (found == usage.end()) throw std::runtime_error("no such cgroup");
    co_return found->second;
  }
};

// A fresh directory with the given files, removed again at the end of the test.
class CgroupDir {
 public:
  explicit CgroupDir(const std::map<std::string, std::string>& files) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-cgroup-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
    for (const auto& [name, text] : files) std::ofstream(path_ / name) << text;
  }
  ~CgroupDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::scheduler::testing
