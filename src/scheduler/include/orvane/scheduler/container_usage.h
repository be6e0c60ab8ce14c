#pragma once
// One reading of a container's cgroup counters: what the runtime reports and the autoscaling
// loop turns into percentages.

#include <chrono>
#include <cstdint>

namespace orvane::scheduler {

struct ContainerUsage {
  std::uint64_t cpu_usage_usec = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t memory_limit = 0;  // all bits set: unlimited
  std::chrono::steady_clock::time_point timestamp;
};

}  // namespace orvane::scheduler
