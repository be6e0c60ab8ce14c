#pragma once
// Clean-up after tests that run real runc containers, which share the cgroup parent "orvane"
// with every other such test on the machine.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::testing {

// Deletes, forced, every container runc keeps under `state_dir` (its --root) and the cgroups of
// those and of `names` below "orvane", then that parent when nothing else is left in it.
// Never throws: it runs in fixtures' tear-down, also after a failure.
void remove_runc_containers(const std::filesystem::path& state_dir, std::vector<std::string> names = {});

}  // namespace orvane::testing
