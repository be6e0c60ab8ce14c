/*
 * Tears down runc containers and their cgroups: runc force-deletes everything it lists plus the
 * given names, then every "orvane" cgroup parent is pruned.
 */
#include "runc_cleanup.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "processes.h"

namespace orvane::testing {

void remove_runc_containers(const std::filesystem::path& state_dir, std::vector<std::string> names) {
  try {
    const std::string root = state_dir.string();
    std::istringstream listed(run_program({"runc", "--root", root, "list", "-q"}).out);
    for (std::string name; std::getline(listed, name);) {
      // Adds listed names to `names` without duplicates, so the cgroup pass below also covers
      // containers only runc knew about.
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (const std::string& name : names) run_program({"runc", "--root", root, "delete", "--force", name});
  } catch (...) {
    // Whatever runc could not delete, the cgroups below still go where they can.
  }
  glob_t parents{};
  if (::glob("/sys/fs/cgroup/*/orvane", GLOB_ONLYDIR, nullptr, &parents) == 0) {
    for (std::size_t i = 0; i < parents.gl_pathc; ++i) {
      const std::string parent = parents.gl_pathv[i];
      // rmdir removes only empty directories, so a cgroup still in use, or a parent shared with
      // another test, stays; errors are ignored.
      for (const std::string& name : names) ::rmdir((parent + "/" + name).c_str());
      ::rmdir(parent.c_str());
    }
  }
  ::globfree(&parents);
}

}  // namespace orvane::testing
