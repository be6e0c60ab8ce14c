#pragma once
// One container's resource counters from its cgroup. The unified (v2) files are read when the
// container's directory has them; on hosts whose controllers are still mounted one by one (v1,
// as in hybrid mode) the cpuacct and memory controllers' files stand in for them.

#include <filesystem>

#include "orvane/agent/runtime.h"

namespace orvane::agent {

// `group` is the container's path below `cgroup_root` ("orvane/web-0"). Malformed contents
// read as 0 (a limit as unlimited); a file that cannot be read throws std::system_error.
ContainerStats read_cgroup_stats(const std::filesystem::path& cgroup_root, const std::filesystem::path& group);

}  // namespace orvane::agent
